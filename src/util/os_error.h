// The text of a failed system call as users see it: "{description} (os error {n})".
#pragma once

#include <string>

namespace util {

// "No such file or directory (os error 2)" for errnum 2.
std::string os_error_text(int errnum);

// os_error_text(errno), read at the moment of the call.
std::string last_os_error_text();

}  // namespace util
