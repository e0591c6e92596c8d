// platform/posix/lock_watch.cc: waiting for byte ranges to come free in
// blocking F_OFD_SETLKW calls, one thread per range, so that a waiter asks
// the file server once and is answered when the holder lets go.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/backend.h"
#include "platform/posix/internal.h"

namespace plat {

struct LockWatchState;

namespace {

// The signal that interrupts a blocked wait. Its handler does nothing: the
// point is the EINTR it leaves in the wait.
int wake_signal() { return SIGRTMIN; }

void on_wake_signal(int) {}

bool install_wake_handler() {
  static const bool installed = [] {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_wake_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the wait must return
    return sigaction(wake_signal(), &sa, nullptr) == 0;
  }();
  return installed;
}

struct Waiter {
  LockWatchState* owner = nullptr;
  LockWatch::Range range{};
  pthread_t thread{};
  bool started = false;
  std::atomic<bool> done{false};
};

// Threads that do nothing but wait in a system call need little stack.
constexpr size_t kWaiterStack = 256 * 1024;

}  // namespace

struct LockWatchState {
  int fd = -1;
  std::atomic<bool> stopping{false};
  std::atomic<bool> fired{false};
  std::atomic<bool> failed{false};
  std::vector<std::unique_ptr<Waiter>> waiters;
};

namespace {

void* wait_for_range(void* arg) {
  Waiter* w = static_cast<Waiter*>(arg);
  LockWatchState* s = w->owner;
  while (!s->stopping.load()) {
    struct flock fl = posix::range_of(F_WRLCK, w->range.offset, w->range.length);
    if (fcntl(s->fd, F_OFD_SETLKW, &fl) == 0) {
      // Free now: give it back at once, the caller tries for it itself. The
      // stop signal may interrupt the unlock too; it is retried, or the
      // byte would stay held on the caller's handle.
      posix::ofd_lock(s->fd, F_UNLCK, w->range.offset, w->range.length);
      s->fired.store(true);
      break;
    }
    if (errno != EINTR) {
      // The system will not wait here (no locks on this file system, say):
      // the caller looks for itself.
      s->failed.store(true);
      s->fired.store(true);
      break;
    }
  }
  w->done.store(true);
  return nullptr;
}

}  // namespace

namespace backend {

LockWatchState* watch_start(File& f, const std::vector<LockWatch::Range>& ranges) {
  if (!install_wake_handler()) return nullptr;
  auto* s = new LockWatchState;
  s->fd = FileAccess::fd(f);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kWaiterStack);
  bool ok = true;
  for (const LockWatch::Range& r : ranges) {
    auto w = std::make_unique<Waiter>();
    w->owner = s;
    w->range = r;
    w->started = pthread_create(&w->thread, &attr, wait_for_range, w.get()) == 0;
    ok = ok && w->started;
    s->waiters.push_back(std::move(w));
    if (!ok) break;
  }
  pthread_attr_destroy(&attr);
  if (!ok) {
    watch_stop(s);
    return nullptr;
  }
  return s;
}

bool watch_fired(const LockWatchState* s) { return s->fired.load(); }
bool watch_failed(const LockWatchState* s) { return s->failed.load(); }

void watch_stop(LockWatchState* s) {
  s->stopping.store(true);
  for (auto& w : s->waiters) {
    if (!w->started) continue;
    // A signal that lands just before the thread enters its wait is lost,
    // so it is sent again until the thread has seen the stop.
    while (!w->done.load()) {
      pthread_kill(w->thread, wake_signal());
      if (!w->done.load()) usleep(200);
    }
    pthread_join(w->thread, nullptr);
  }
  delete s;
}

}  // namespace backend
}  // namespace plat
