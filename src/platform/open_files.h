// The limit on open descriptors (RLIMIT_NOFILE). Serving many connections needs more than the
// usual soft limit of 1,024, so the long-running modes raise it to the hard limit at start.
#pragma once

#include <cstddef>

namespace platform {

// Raises the soft limit to the hard limit and gives the soft limit in force afterwards (the
// old one when it cannot be raised).
size_t raise_open_file_limit();

// The soft limit in force.
size_t open_file_limit();

}  // namespace platform
