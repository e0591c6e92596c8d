// tool_process_posix.h: the administration tool run as a child with its
// standard output to /dev/null, timed, with its peak resident memory (the
// kernel's count for the child, from wait4).
#ifndef QUORVA_BENCH_ADMIN_TOOL_PROCESS_POSIX_H_
#define QUORVA_BENCH_ADMIN_TOOL_PROCESS_POSIX_H_

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/support/bench_util.h"
#include "console/model/config.h"
#include "platform/platform.h"

namespace bench {

struct ToolRun {
  int status = -1;
  long peak_kib = 0;
  double ms = 0;
};

inline ToolRun run_tool_process(const std::vector<std::string>& args) {
  std::string tool = console::beside_executable(plat::executable_path(),
                                                "quorva-admin");
  std::vector<char*> argv;
  argv.push_back(tool.data());
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  ToolRun r;
  Clock::time_point t = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, 1) < 0) _exit(126);
    execv(tool.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) return r;
  r.ms = millis_since(t, 1);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.peak_kib = ru.ru_maxrss;
  return r;
}

}  // namespace bench

#endif  // QUORVA_BENCH_ADMIN_TOOL_PROCESS_POSIX_H_
