#include "api/web.h"

#include <string>

namespace api {
Response serve_web(const WebDist& dist, std::string_view path) {
  PageAnswer answer = answer_page_path(dist, path);
  Response response;
  response.status = answer.status;
  response.headers.add("Content-Type", std::string(answer.content_type));
  response.body = std::string(answer.body);
  return response;
}

}  // namespace api
