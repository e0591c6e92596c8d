// launch_posix.cc: one start with fork and execv, its peak from wait4.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/stub/launch.h"

namespace stubbench {

namespace {

pid_t start(const std::vector<std::string>& argv) {
  std::vector<char*> a;
  // execv wants mutable pointers, so these borrow the strings in argv; fork copies the memory, so
  // they stay valid in the child.
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execv(a[0], a.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers inherited
    // from the benchmark, and 127 makes check() report the failure.
    _exit(127);
  }
  return pid;
}

void check(const std::vector<std::string>& argv, bool ok, int status) {
  if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "stub_bench: %s failed (status %d)\n",
                 argv[0].c_str(), status);
    std::exit(1);
  }
}

}  // namespace

long run_once(const std::vector<std::string>& argv) {
  pid_t pid = start(argv);
  int status = 0;
  rusage ru{};
  // A failed fork gives -1, and the && keeps that from wait4, where -1 would mean any child.
  check(argv, pid > 0 && wait4(pid, &status, 0, &ru) == pid, status);
  return ru.ru_maxrss;
}

long resident_while_running(const std::vector<std::string>& argv) {
  pid_t pid = start(argv);
  // statm counts pages: with 4096-byte pages this is 4, so 300 resident pages become 1200 KiB.
  long page_kb = sysconf(_SC_PAGESIZE) / 1024;
  std::string statm = "/proc/" + std::to_string(pid) + "/statm";
  long peak = -1;
  int status = 0;
  while (pid > 0) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    // 0 means still running, with status still 0, so check() passes; -1 from waitpid ends the
    // benchmark.
    check(argv, done == 0, status);
    if (FILE* f = std::fopen(statm.c_str(), "r")) {
      long size = 0, resident = 0;
      if (std::fscanf(f, "%ld %ld", &size, &resident) == 2 && resident > 0) {
        peak = std::max(peak, resident * page_kb);
      }
      std::fclose(f);
    }
    usleep(2000);
  }
  // Judges the exit status the loop collected, or a failed fork, which skipped the loop.
  check(argv, pid > 0, status);
  return peak;
}

std::string flock_program() {
  return access("/usr/bin/flock", X_OK) == 0 ? "/usr/bin/flock" : "";
}

}  // namespace stubbench
