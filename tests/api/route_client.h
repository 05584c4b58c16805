// Requests sent through the whole router of the local API, in-process, the way a client sends
// them: the route table, its body limits and the handlers, with a temporary home.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/routes.h"
#include "api/test_helpers.h"
#include "runner/runner.h"
#include "support/temp_home.h"
#include "util/json.h"

namespace api_test {

inline constexpr const char* kRouteToken = "route-client-token-0123456789";

struct Sent {
  std::optional<std::string> body;
  std::string content_type;  // sent when not empty
  bool with_token = true;
  size_t chunk = 64 * 1024;  // the body arrives in reads of at most this
};

class RouteClient {
 public:
  RouteClient()
      : state_(api::ApiState::make(runner::Runner::create(), std::make_shared<api::SharedToken>(kRouteToken), 37921,
                                   store::BindScope::Loopback)),
        router_(api::router(state_)) {}

  api::Response send(const std::string& method, const std::string& target, const Sent& sent = {}) {
    api::Request request = make_request(method, target);
    if (sent.with_token) request.headers.add("Authorization", std::string("Bearer ") + kRouteToken);
    if (!sent.content_type.empty()) request.headers.add("Content-Type", sent.content_type);
    MemoryBody body(sent.body.value_or(""), sent.body ? std::optional<uint64_t>(sent.body->size()) : std::nullopt,
                    sent.chunk);
    return run_sync(router_.handle(request, body));
  }

  // A JSON body.
  api::Response post_json(const std::string& target, const std::string& json, bool with_token = true) {
    return send("POST", target, {json, "application/json", with_token});
  }

  // The reply's JSON, or the body as a JSON string when it is not JSON.
  static util::Json json_of(const api::Response& reply) {
    return util::parse_json(reply.body).value_or(util::Json(reply.body));
  }

  // Writes a bundle {folder}/{id}/button.yml with `yaml_rest` after its id and title.
  void button(const std::string& id, const std::string& yaml_rest = "command: 'true'\n",
              const std::string& folder = "") {
    home_.write(".knobulate/buttons/" + (folder.empty() ? "" : folder + "/") + id + "/button.yml",
                "id: " + id + "\ntitle: " + id + "\n" + yaml_rest);
  }

  const test_support::TempHome& home() const { return home_; }

 private:
  test_support::TempHome home_;  // first: HOME is set before the runner is made
  api::ApiState state_;
  api::Router router_;
};

// One part of a multipart/form-data body.
struct FormPart {
  std::string disposition;  // the Content-Disposition value
  std::string bytes;
};

inline constexpr const char* kFormBoundary = "knb-form-boundary-7f3a";
inline const std::string kFormType = std::string("multipart/form-data; boundary=") + kFormBoundary;

inline std::string form_body(const std::vector<FormPart>& parts) {
  std::string body;
  for (const FormPart& part : parts)
    body += std::string("--") + kFormBoundary + "\r\nContent-Disposition: " + part.disposition + "\r\n\r\n" +
            part.bytes + "\r\n";
  return body + "--" + kFormBoundary + "--\r\n";
}

// A file part of field "file" named `file_name`.
inline FormPart file_part(const std::string& file_name, std::string bytes) {
  return {"form-data; name=\"file\"; filename=\"" + file_name + "\"", std::move(bytes)};
}

}  // namespace api_test
