#include "platform/open_files.h"

#include <sys/resource.h>

#include <limits>

namespace platform {
namespace {

size_t as_size(rlim_t limit) {
  if (limit == RLIM_INFINITY) return std::numeric_limits<size_t>::max();
  return static_cast<size_t>(limit);
}

}  // namespace

size_t raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // An unlimited hard limit cannot be the soft one on Linux (nr_open caps it): keep the old.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) return as_size(raised.rlim_cur);
  }
  return as_size(limit.rlim_cur);
}

size_t open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  return as_size(limit.rlim_cur);
}

}  // namespace platform
