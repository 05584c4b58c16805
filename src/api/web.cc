/*
 * Turns the page table's answer into an HTTP reply, writing the control port into the copy of
 * index.html that goes out and leaving the table's own bytes as they are.
 */
#include "api/web.h"

#include <optional>
#include <string>

namespace api {
namespace {

constexpr std::string_view kControlPortSlot = R"(name="knb-control-port" content="")";

}  // namespace

std::string with_control_port(std::string_view index_html, uint16_t control_port) {
  std::string page(index_html);
  const size_t slot = page.find(kControlPortSlot);
  if (slot == std::string::npos) return page;
  // The slot text ends with the closing quote, so one short of its end is where the value goes:
  // port 8080 gives content="8080".
  const size_t value = slot + kControlPortSlot.size() - 1;  // between the two quotes
  page.insert(value, std::to_string(control_port));
  return page;
}

Response serve_web(const WebDist& dist, std::string_view path, uint16_t control_port) {
  PageAnswer answer = answer_page_path(dist, path);
  Response response;
  response.status = answer.status;
  response.headers.add("Content-Type", std::string(answer.content_type));
  const std::optional<std::string_view> index = dist.bytes_of("index.html");
  // Compares address and size, not text, so index.html is recognised both when asked for by name
  // and when served as the fallback.
  const bool is_index = index && answer.body.data() == index->data() && answer.body.size() == index->size();
  response.body = is_index ? with_control_port(answer.body, control_port) : std::string(answer.body);
  return response;
}

}  // namespace api
