// The program's own page table: the files of web/dist embedded by the knb_web_page target.
#include <span>

#include "api/web_dist.h"

namespace api {

std::span<const WebDist::Entry> web_page_files();  // generated from web/dist

const WebDist& web_page() {
  static const WebDist page(web_page_files());
  return page;
}

}  // namespace api
