// runner::RunResultJson: the compact JSON text of a RunResult, byte for byte what util::to_compact
// writes for result.to_json() (KeyOrder::kSorted) or result.to_ordered_json() (kDeclared), read
// piece by piece. Its size is known at once; a spooled output is escaped from its file as the
// text is read, so a reply of any size goes out without being held in memory.
//
//   RunResultJson json(result, util::KeyOrder::kSorted);
//   if (!json.streamed()) return reply(json.text());
//   send_header(json.size());
//   while (size_t n = *json.read(buffer)) send(buffer.first(n));
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runner/output_text.h"
#include "util/json.h"
#include "util/result.h"

namespace runner {

struct RunResult;

class RunResultJson {
 public:
  RunResultJson(const RunResult& result, util::KeyOrder order);
  RunResultJson(const RunResultJson&) = delete;
  RunResultJson& operator=(const RunResultJson&) = delete;

  uint64_t size() const { return size_; }
  // True when part of the text comes from a spool file.
  bool streamed() const { return !spooled_.empty(); }
  // The whole text from the start, whatever has been read before.
  std::string text() const;
  // The next bytes of the text; 0 at its end. Fails when a spool file cannot be read.
  util::Result<size_t> read(std::span<char> buffer);

 private:
  // A spooled output whose escaped text goes in before literal_[at].
  struct Spooled {
    size_t at;
    OutputText text;
  };

  std::string literal_;  // the text with every spooled output left out
  std::vector<Spooled> spooled_;
  uint64_t size_ = 0;

  // Reading: where in literal_, which spooled output comes next, the one being read.
  size_t literal_at_ = 0;
  size_t next_spooled_ = 0;
  std::optional<OutputText::Reader> reader_;
  std::string escaped_;  // the escaped piece being handed out
  size_t escaped_at_ = 0;
};

}  // namespace runner
