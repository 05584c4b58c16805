/*
 * Adapts the shared page answer to the window's response, copying the content type but leaving the
 * body a view.
 */
#include "platform/desktop/page_files.h"

namespace platform {

PageResponse resolve_page_request(const PageLookup& lookup, std::string_view path) {
  api::PageAnswer answer = api::answer_page_path(lookup, path);
  return PageResponse{static_cast<int>(answer.status), std::string(answer.content_type), answer.body};
}

}  // namespace platform
