// shell_posix.h: a command of the host's shell run for its output (POSIX
// tests that ask the system's own tools).
#ifndef QUORVA_TESTS_SUPPORT_SHELL_POSIX_H_
#define QUORVA_TESTS_SUPPORT_SHELL_POSIX_H_

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace testsupport {

struct ShellRun {
  int rc = -1;      // the exit status; -1 when it did not run or end
  std::string out;  // its standard output
};

// Runs `command` with /bin/sh and catches its standard output (standard
// error stays the test's unless the command redirects it).
inline ShellRun run_shell(const std::string& command) {
  ShellRun r;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = pclose(p);
  r.rc = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace testsupport

#endif  // QUORVA_TESTS_SUPPORT_SHELL_POSIX_H_
