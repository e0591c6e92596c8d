// platform/posix/keyboard.cc: polled keys from the controlling terminal in
// non-canonical, no-echo mode, with the mode restored on every way out.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/internal.h"

namespace plat {
namespace {

// Read by the signal handler: plain values set before the handlers go in.
volatile sig_atomic_t g_tty_fd = -1;
volatile sig_atomic_t g_raw = 0;
struct termios g_saved;

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_old_actions[sizeof kFatalSignals / sizeof kFatalSignals[0]];
bool g_handlers_installed = false;
bool g_atexit_registered = false;

void restore_terminal() {
  if (g_raw && g_tty_fd >= 0) {
    tcsetattr(g_tty_fd, TCSANOW, &g_saved);
    g_raw = 0;
  }
}

// Puts the terminal back, then dies of the signal as if nobody had caught
// it, so that the parent sees the real cause.
void on_fatal_signal(int sig) {
  int saved_errno = errno;
  restore_terminal();
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  errno = saved_errno;
}

void restore_at_exit() { restore_terminal(); }

void install_handlers() {
  if (g_handlers_installed) return;
  for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigaction(kFatalSignals[i], nullptr, &g_old_actions[i]);
    // A signal the caller ignores stays ignored (e.g. while a child runs).
    if (g_old_actions[i].sa_handler == SIG_IGN) continue;
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(kFatalSignals[i], &sa, nullptr);
  }
  g_handlers_installed = true;
}

void remove_handlers() {
  if (!g_handlers_installed) return;
  for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i) {
    if (g_old_actions[i].sa_handler == SIG_IGN) continue;
    struct sigaction now;
    sigaction(kFatalSignals[i], nullptr, &now);
    // Only take back our own handler, not one set since.
    if (now.sa_handler == on_fatal_signal) {
      sigaction(kFatalSignals[i], &g_old_actions[i], nullptr);
    }
  }
  g_handlers_installed = false;
}

}  // namespace

void keyboard_begin() {
  if (g_tty_fd >= 0) return;
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;  // no terminal: no key ever arrives
  struct termios t;
  if (tcgetattr(fd, &t) != 0) {
    ::close(fd);
    return;
  }
  g_saved = t;
  t.c_lflag &= ~(ICANON | ECHO);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  g_tty_fd = fd;
  if (!g_atexit_registered) {
    std::atexit(restore_at_exit);
    g_atexit_registered = true;
  }
  install_handlers();
  if (tcsetattr(fd, TCSANOW, &t) == 0) g_raw = 1;
}

void keyboard_end() {
  if (g_tty_fd < 0) return;
  restore_terminal();
  remove_handlers();
  int fd = g_tty_fd;
  g_tty_fd = -1;
  ::close(fd);
}

bool key_waiting() {
  if (g_tty_fd < 0) return false;
  struct pollfd p;
  p.fd = g_tty_fd;
  p.events = POLLIN;
  p.revents = 0;
  return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

int read_key() {
  if (!key_waiting()) return -1;
  unsigned char c;
  ssize_t n = ::read(g_tty_fd, &c, 1);
  return n == 1 ? c : -1;
}

}  // namespace plat
