// The text of a failure as users see it: a failed system call's "{description} (os error {n})",
// or an exception's message.
#pragma once

#include <exception>
#include <string>

namespace util {

// "No such file or directory (os error 2)" for errnum 2.
std::string os_error_text(int errnum);

// os_error_text(errno), read at the moment of the call.
std::string last_os_error_text();

// The message of the exception `error` holds (what()), "unknown error" for one of no std type.
std::string exception_text(const std::exception_ptr& error);

}  // namespace util
