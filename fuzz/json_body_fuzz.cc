// The JSON body reader on any request: the input's first line is the Content-Type header, the
// rest is the body. Reading the body as a loose value must succeed exactly when the text is JSON
// and give the value the JSON library gives; reading it into a record (members of every kind the
// reader knows, in both the object and the array form) must only succeed on such a body.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/json_body.h"
#include "fuzz_check.h"
#include "util/json.h"

namespace {

struct Everything {
  static constexpr std::string_view kRecordName = "Everything";
  std::string id;
  std::optional<bool> flag;
  std::optional<int64_t> offset;
  std::optional<uint64_t> limit;
  std::optional<std::map<std::string, std::string>> params;
  std::optional<std::vector<std::string>> tags;
  util::Json any;
  bool enabled = true;
  template <class Members>
  void members(Members& m) {
    m.required("id", id);
    m.optional("flag", flag);
    m.optional("offset", offset);
    m.optional("limit", limit);
    m.optional("params", params);
    m.optional("tags", tags);
    m.required("any", any);
    m.defaulted("enabled", enabled);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t line_end = input.find('\n');
  api::Request request;
  request.method = "POST";
  request.target = "/api/run";
  if (line_end != std::string_view::npos) {
    request.headers.add("Content-Type", std::string(input.substr(0, line_end)));
    request.body.bytes = std::string(input.substr(line_end + 1));
  } else {
    request.body.bytes = std::string(input);
  }

  api::Extracted<util::Json> loose = api::json_value_body(request);
  api::Extracted<Everything> record = api::json_body<Everything>(request);
  if (!api::has_json_content_type(request)) {
    fuzz::require(!loose && !record, "a body without the JSON media type is refused");
    fuzz::require(std::move(loose).refusal().status == 415 && std::move(record).refusal().status == 415,
                  "the refusal of another media type is 415");
    return 0;
  }
  const std::optional<util::Json> expected = util::parse_json(request.body.bytes);
  fuzz::require(static_cast<bool>(loose) == expected.has_value(), "a body reads exactly when it is JSON",
                request.body.bytes);
  if (loose) fuzz::require(*loose == *expected, "a body reads as the JSON library reads it", request.body.bytes);
  if (record) fuzz::require(static_cast<bool>(loose), "a record comes only from a JSON body");
  if (!record) {
    const unsigned status = std::move(record).refusal().status;
    fuzz::require(status == (loose ? 422u : 400u), "a record's refusal is 400 for bad JSON, else 422",
                  std::to_string(status));
  }
  return 0;
}
