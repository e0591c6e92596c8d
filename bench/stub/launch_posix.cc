// launch_posix.cc: one start with fork and execv, its peak from wait4.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "bench/stub/launch.h"

namespace stubbench {

long run_once(const std::vector<std::string>& argv) {
  std::vector<char*> a;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execv(a[0], a.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  if (pid < 0 || wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "stub_bench: %s failed (status %d)\n",
                 argv[0].c_str(), status);
    std::exit(1);
  }
  return ru.ru_maxrss;
}

std::string flock_program() {
  return access("/usr/bin/flock", X_OK) == 0 ? "/usr/bin/flock" : "";
}

}  // namespace stubbench
