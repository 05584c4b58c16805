// A rule that every input must keep. A broken rule prints what broke and aborts, so that libFuzzer
// keeps the input as a crash and the corpus replay of the normal build fails on it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

inline void require(bool kept, std::string_view rule, std::string_view detail = {}) {
  if (kept) return;
  std::fprintf(stderr, "broken: %s\n%s\n", std::string(rule).c_str(), std::string(detail).c_str());
  std::abort();
}

}  // namespace fuzz
