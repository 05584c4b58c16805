// The process-wide HTTP agent of the hub calls: libcurl easy handles sharing one connection
// cache, with the time-outs and TLS checks every hub call uses. Safe to use from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace dc::chan {

enum class HttpMethod { kGet, kPost };

struct HttpRequest {
  HttpMethod method = HttpMethod::kGet;
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string json_body;             // sent with Content-Type application/json when not empty;
                                     // a POST without one sends an empty body
};

struct HttpReply {
  long status = 0;
  std::string body;
};

class HttpAgent {
 public:
  static constexpr long kConnectTimeoutMs = 8000;
  static constexpr long kStallTimeoutS = 15;  // a read or write that moves no byte for this long fails

  HttpAgent();
  ~HttpAgent();
  HttpAgent(const HttpAgent&) = delete;
  HttpAgent& operator=(const HttpAgent&) = delete;

  // Blocks until the reply, a time-out or a failure. Errors are the client's description of a
  // failure without an answer ("Failed to connect to 127.0.0.1 port 9: Connection refused"); any
  // status is a reply.
  util::Result<HttpReply> perform(const HttpRequest& request);

  struct Shared;  // the connection cache and its locks

 private:
  Shared* shared_;
};

// The agent, made on first use and kept for the life of the process.
HttpAgent& http_agent();

// A reply body read as JSON; errors are the reader's description ("syntax error while parsing ...").
util::Result<util::Json> parse_json_reply(std::string_view body);

}  // namespace dc::chan
