/*
 * Flushes by hand, since _Exit leaves buffered C output unwritten.
 */
#include "util/exit.h"

#include <cstdio>
#include <cstdlib>

namespace util {

void exit_now(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace util
