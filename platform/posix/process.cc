// platform/posix/process.cc: child programs: run and wait (with the
// caller shielded from Ctrl-C), replace in place, spawn for tests.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/internal.h"

namespace plat {
namespace {

// argv storage prepared before fork(), so the child allocates nothing.
struct Argv {
  std::vector<std::string> strings;
  std::vector<char*> pointers;
  Argv(const std::string& program, const std::vector<std::string>& args) {
    strings.push_back(program);
    strings.insert(strings.end(), args.begin(), args.end());
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
  }
  char* const* get() { return pointers.data(); }
};

// The signals this process ignores, from the kernel's own summary of them:
// one read instead of a query per signal. Bit n - 1 stands for signal n.
// False when the summary cannot be read.
bool ignored_signals(uint64_t* mask) {
  int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  const char* at = std::strstr(buf, "\nSigIgn:");
  if (!at) return false;
  char* end = nullptr;
  *mask = std::strtoull(at + 9, &end, 16);
  return end != at + 9;
}

// In the child: every signal back to its default action, nothing blocked.
// Caught signals are reset by execv() itself; only the ignored ones (those
// in `ignored`, or all when they are not known) need a call each.
void reset_signals_in_child(bool known, uint64_t ignored) {
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    if (known && (sig > 64 || !(ignored >> (sig - 1) & 1))) continue;
    sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

void write_errno_and_exit(int pipe_fd) {
  int err = errno;
  ssize_t ignored = ::write(pipe_fd, &err, sizeof err);
  (void)ignored;
  _exit(127);
}

// Puts `fd` under number `target` for the child, inheritable.
bool install_std(int fd, int target) {
  if (fd == target) {
    int flags = fcntl(fd, F_GETFD);
    return flags >= 0 && fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) == 0;
  }
  return dup2(fd, target) == target;
}

// In the child: closes every descriptor above 2 but `keep` and `also`
// (-1: none).
void close_above_2(int keep, int also) {
  int a = keep < also ? keep : also, b = keep < also ? also : keep;
  bool ranges = true;
  unsigned from = 3;
  for (int k : {a, b}) {
    if (k < 3) continue;
    if (static_cast<unsigned>(k) > from) {
      ranges = ranges && close_range(from, static_cast<unsigned>(k - 1), 0) == 0;
    }
    from = static_cast<unsigned>(k + 1);
  }
  if (ranges && close_range(from, ~0U, 0) == 0) return;
  // A kernel without close_range(2).
  struct rlimit rl;
  int top = getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY
                ? static_cast<int>(rl.rlim_cur)
                : 65536;
  for (int fd = 3; fd < top; ++fd) {
    if (fd != keep && fd != also) ::close(fd);
  }
}

struct ChildSetup {
  int std_fds[3] = {-1, -1, -1};  // -1: keep the caller's own
  bool close_others = false;
  int keep_fd = -1;  // passed on under its own number (above 2)
};

// fork() + execv() with the start error reported through a close-on-exec
// pipe: 0 and the pid, or the errno of the failed start.
int start(const std::string& host_program, Argv& argv, const ChildSetup& setup,
          pid_t* pid_out) {
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) return errno;
  // With a standard handle closed the pipe could land on 0-2, where the
  // child's redirections would overwrite it.
  for (int& end : pipefd) {
    if (end < 3) {
      int high = fcntl(end, F_DUPFD_CLOEXEC, 3);
      if (high < 0) {
        int err = errno;
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        return err;
      }
      ::close(end);
      end = high;
    }
  }
  // Move redirections above 2 first, so that one cannot overwrite another
  // while they are put in place.
  int moved[3] = {-1, -1, -1};
  for (int i = 0; i < 3; ++i) {
    if (setup.std_fds[i] < 0) continue;
    moved[i] = fcntl(setup.std_fds[i], F_DUPFD_CLOEXEC, 3);
    if (moved[i] < 0) {
      int err = errno;
      for (int j = 0; j < i; ++j) {
        if (moved[j] >= 0) ::close(moved[j]);
      }
      ::close(pipefd[0]);
      ::close(pipefd[1]);
      return err;
    }
  }
  uint64_t ignored = 0;
  bool known = ignored_signals(&ignored);
  sigset_t all, old_mask;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &old_mask);
  pid_t pid = fork();
  if (pid == 0) {
    reset_signals_in_child(known, ignored);
    for (int i = 0; i < 3; ++i) {
      if (moved[i] >= 0 && !install_std(moved[i], i)) {
        write_errno_and_exit(pipefd[1]);
      }
    }
    if (setup.keep_fd > 2) {
      int flags = fcntl(setup.keep_fd, F_GETFD);
      if (flags < 0 ||
          fcntl(setup.keep_fd, F_SETFD, flags & ~FD_CLOEXEC) != 0) {
        write_errno_and_exit(pipefd[1]);
      }
    }
    if (setup.close_others) {
      // Only the standard handles (and the one kept) go to the child, also
      // descriptors that somebody else opened without close-on-exec.
      close_above_2(pipefd[1], setup.keep_fd > 2 ? setup.keep_fd : -1);
    }
    execv(host_program.c_str(), argv.get());
    write_errno_and_exit(pipefd[1]);
  }
  int fork_errno = errno;
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  for (int fd : moved) {
    if (fd >= 0) ::close(fd);
  }
  ::close(pipefd[1]);
  if (pid < 0) {
    ::close(pipefd[0]);
    return fork_errno;
  }
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(pipefd[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  ::close(pipefd[0]);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return child_errno ? child_errno : ENOEXEC;
  }
  *pid_out = pid;
  return 0;
}

int start_error(int err) {
  // fork() says EAGAIN when the process table or memory is exhausted.
  return err == EAGAIN ? kErrNoMemory : posix::dos_error(err);
}

ChildResult decode(int status) {
  ChildResult r;
  if (WIFEXITED(status)) {
    r.exit_code = WEXITSTATUS(status);
    r.how = kEndNormal;
    r.exit_status = r.exit_code;
  } else if (WIFSIGNALED(status)) {
    r.how = WTERMSIG(status) == SIGINT ? kEndCtrlC : kEndAbnormal;
    r.exit_status = 128 + WTERMSIG(status);
  } else {
    r.how = kEndAbnormal;
    r.exit_status = 128;
  }
  return r;
}

int wait_for(pid_t pid, int* status) {
  while (waitpid(pid, status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// A real program under the guard, which this process cannot start itself,
// is started through the guard program: `host` becomes the guard and the
// program its first argument.
void through_guard(std::string* host, std::vector<std::string>* args) {
  if (access(host->c_str(), X_OK) == 0 || !is_guarded(*host)) return;
  std::string guard = guard_program();
  if (guard.empty()) return;
  args->insert(args->begin(), *host);
  *host = guard;
}

}  // namespace

int run_child(const std::string& program, const std::string& tail,
              const StdHandles& handles, ChildResult* result) {
  std::string host = posix::resolve(program);
  std::vector<std::string> args = split_command_tail(tail);
  through_guard(&host, &args);
  Argv argv(host, args);
  ChildSetup setup;
  File* files[3] = {handles.in, handles.out, handles.err};
  for (int i = 0; i < 3; ++i) {
    if (files[i]) {
      if (!files[i]->is_open()) return kErrInvalidHandle;
      setup.std_fds[i] = static_cast<int>(files[i]->native());
    }
  }
  setup.close_others = true;
  if (handles.lock_holder) {
    if (!handles.lock_holder->is_open()) return kErrInvalidHandle;
    setup.keep_fd = static_cast<int>(handles.lock_holder->native());
  }

  // As system() does: Ctrl-C and Ctrl-\ at the terminal are the child's.
  struct sigaction ignore, old_int, old_quit;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);

  pid_t pid = -1;
  int err = start(host, argv, setup, &pid);
  int rc = kOk;
  if (err != 0) {
    rc = err == ENOENT ? posix::path_error(err, host) : start_error(err);
  } else {
    int status = 0;
    int werr = wait_for(pid, &status);
    if (werr != 0) {
      rc = posix::dos_error(werr);
    } else if (result) {
      *result = decode(status);
    }
  }
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  return rc;
}

int exec_in_place(const std::string& program, const std::string& tail,
                  int* error) {
  std::string host = posix::resolve(program);
  std::vector<std::string> args = split_command_tail(tail);
  through_guard(&host, &args);
  Argv argv(host, args);
  // The program gets the terminal as the user left it, not in key mode.
  keyboard_end();
  execv(host.c_str(), argv.get());
  if (error) *error = errno;
  return -1;
}

int spawn_process(const std::string& program,
                  const std::vector<std::string>& args, Process* out) {
  std::string host = posix::resolve(program);
  Argv argv(host, args);
  ChildSetup setup;
  pid_t pid = -1;
  int err = start(host, argv, setup, &pid);
  if (err != 0) {
    return err == ENOENT ? posix::path_error(err, host) : start_error(err);
  }
  out->handle = pid;
  return kOk;
}

int wait_process(Process& p, ChildResult* result) {
  if (p.handle <= 0) return -1;
  int status = 0;
  int err = wait_for(static_cast<pid_t>(p.handle), &status);
  p.handle = -1;
  if (err != 0) return -1;
  ChildResult r = decode(status);
  if (result) *result = r;
  return r.how == kEndNormal ? r.exit_code : -1;
}

void kill_process(Process& p) {
  if (p.handle > 0) kill(static_cast<pid_t>(p.handle), SIGKILL);
}

}  // namespace plat
