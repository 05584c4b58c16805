// The fallback of the local API: every path that no route names gets the page's files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "api/http.h"
#include "api/web_dist.h"

namespace api {

// The reply for a request path (raw, without the query; every method alike): answer_page_path
// of the page table as an HTTP reply. Whenever the answer is the page's index.html, it names
// `control_port` to the page (with_control_port).
Response serve_web(const WebDist& dist, std::string_view path, uint16_t control_port);

// The page's index.html with the port of the channel's control REST filled into its element
// <meta name="knb-control-port" content="">, so that the page finds the control routes whatever
// the ports; a page without that element is answered unchanged.
std::string with_control_port(std::string_view index_html, uint16_t control_port);

}  // namespace api
