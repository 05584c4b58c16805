// The page tables built for the tests (tests/api/CMakeLists.txt).
#pragma once

#include <span>

#include "api/web_dist.h"

namespace api_test {

// tests/api/fixture_page
std::span<const api::WebDist::Entry> fixture_page_files();
// A folder that does not exist: no files.
std::span<const api::WebDist::Entry> no_page_files();

}  // namespace api_test
