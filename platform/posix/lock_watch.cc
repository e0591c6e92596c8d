// platform/posix/lock_watch.cc: waiting for byte ranges to come free in
// blocking F_OFD_SETLKW calls, one thread per range, so that a waiter asks
// the file server once and is answered when the holder lets go.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/backend.h"
#include "platform/posix/internal.h"

namespace plat {

namespace {

// The signal that interrupts a blocked wait. Its handler does nothing: the
// point is the EINTR it leaves in the wait. A standard signal, so that it
// is pending at most once per thread (a real-time one would be queued
// once per send, against the user's quota); ignored by default, and
// nothing else in these programs asks for it.
constexpr int kWakeSignal = SIGURG;

void on_wake_signal(int) {}

bool install_wake_handler() {
  static const bool installed = [] {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_wake_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the wait must return
    return sigaction(kWakeSignal, &sa, nullptr) == 0;
  }();
  return installed;
}

// What one range's thread is doing, as the thread and stop() agree on it.
enum Phase : int {
  kWaiting,    // in (or about to enter) its lock request
  kReleasing,  // found the range free, giving it back
  kEnded,      // returned: stop() may join it
  kAbandoned,  // stop() gave up on it: it touches nothing when it returns
};

// Threads that do nothing but wait in a system call need little stack.
constexpr size_t kWaiterStack = 256 * 1024;

// How long stop() waits for a thread at first, and at most between two
// signals: the wait doubles, so a thread that missed a signal (sent just
// before it entered its request) gets another one soon, and one that will
// never answer costs a dozen signals before stop() gives up.
constexpr useconds_t kFirstPauseUs = 50;
constexpr useconds_t kLongestPauseUs = 100000;

}  // namespace

// Shared by the watch and its threads: an abandoned thread may outlive the
// watch, so each thread holds the state too.
struct Shared {
  int fd = -1;
  std::atomic<bool> stopping{false};
  std::atomic<bool> fired{false};
  std::atomic<bool> failed{false};
};

struct Waiter {
  std::shared_ptr<Shared> shared;
  LockWatch::Range range{};
  pthread_t thread{};
  std::atomic<int> phase{kWaiting};
};

struct LockWatchState {
  std::shared_ptr<Shared> shared;
  std::vector<std::shared_ptr<Waiter>> waiters;  // those whose thread started
};

namespace {

void* wait_for_range(void* arg) {
  // The thread's own reference, handed over by watch_start().
  std::unique_ptr<std::shared_ptr<Waiter>> own(
      static_cast<std::shared_ptr<Waiter>*>(arg));
  Waiter& w = **own;
  Shared& s = *w.shared;
  while (!s.stopping.load()) {
    struct flock fl = posix::range_of(F_WRLCK, w.range.offset, w.range.length);
    if (fcntl(s.fd, F_OFD_SETLKW, &fl) == 0) {
      // Free now: give it back at once, the caller tries for it itself;
      // unless stop() has given up on this thread, and the caller may hold
      // the range itself by now (same handle, so this grant is its lock).
      int expected = kWaiting;
      if (w.phase.compare_exchange_strong(expected, kReleasing)) {
        // The stop signal may interrupt the unlock too; it is retried, or
        // the byte would stay held on the caller's handle.
        posix::ofd_lock(s.fd, F_UNLCK, w.range.offset, w.range.length);
        s.fired.store(true);
      }
      break;
    }
    if (errno != EINTR) {
      // The system will not wait here (no locks on this file system, say):
      // the caller looks for itself.
      s.failed.store(true);
      s.fired.store(true);
      break;
    }
  }
  int expected = w.phase.load();
  while (expected != kAbandoned &&
         !w.phase.compare_exchange_weak(expected, kEnded)) {
  }
  return nullptr;
}

// Waits for one thread, signalling it with growing pauses, until it ends or
// `deadline_us` (on the monotonic clock, in microseconds) has passed. True
// when it ended and was joined.
bool end_waiter(Waiter& w, int64_t deadline_us) {
  useconds_t pause = kFirstPauseUs;
  for (;;) {
    if (w.phase.load() == kEnded) {
      pthread_join(w.thread, nullptr);
      return true;
    }
    // Every thread gets at least one signal and one pause, even after
    // another has used up the patience.
    pthread_kill(w.thread, kWakeSignal);
    usleep(pause);
    if (w.phase.load() != kEnded && monotonic_ms() * 1000 >= deadline_us) break;
    pause = std::min(pause * 2, kLongestPauseUs);
  }
  // A thread caught between finding its range free and giving it back is
  // left as it is: it ends by itself.
  int expected = kWaiting;
  w.phase.compare_exchange_strong(expected, kAbandoned);
  if (expected == kEnded) {
    pthread_join(w.thread, nullptr);
    return true;
  }
  pthread_detach(w.thread);
  return false;
}

}  // namespace

namespace backend {

LockWatchState* watch_start(File& f, const std::vector<LockWatch::Range>& ranges) {
  // No blocking lock requests on FUSE (platform.h says why).
  if (FileAccess::fresh_reads(f)) return nullptr;
  if (!install_wake_handler()) return nullptr;
  auto* s = new LockWatchState;
  s->shared = std::make_shared<Shared>();
  s->shared->fd = FileAccess::fd(f);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kWaiterStack);
  bool ok = true;
  for (const LockWatch::Range& r : ranges) {
    auto w = std::make_shared<Waiter>();
    w->shared = s->shared;
    w->range = r;
    auto* handed = new std::shared_ptr<Waiter>(w);
    if (pthread_create(&w->thread, &attr, wait_for_range, handed) != 0) {
      delete handed;
      ok = false;
      break;
    }
    s->waiters.push_back(std::move(w));
  }
  pthread_attr_destroy(&attr);
  if (!ok) {
    watch_stop(s);
    return nullptr;
  }
  return s;
}

bool watch_fired(const LockWatchState* s) { return s->shared->fired.load(); }
bool watch_failed(const LockWatchState* s) { return s->shared->failed.load(); }

void watch_stop(LockWatchState* s) {
  s->shared->stopping.store(true);
  const int64_t deadline_us =
      (monotonic_ms() + LockWatch::kStopPatienceMs) * 1000;
  for (auto& w : s->waiters) end_waiter(*w, deadline_us);
  delete s;
}

}  // namespace backend
}  // namespace plat
