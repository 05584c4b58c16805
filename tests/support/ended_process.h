// The id of a process that has ended: a child that exits at once and is waited for, so that
// nothing runs under that id (until the system hands it out again, which takes a while).
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

inline pid_t ended_process() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

}  // namespace test_support
