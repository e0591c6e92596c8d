// console_frontend.cc: the console stub's front end: every text on standard
// output, the wait read from the keyboard (only Esc means anything).
#include <cstdio>

#include "platform/platform.h"
#include "stub/flow.h"

namespace stub {
namespace {

constexpr int kEsc = 27;
// Between two passes of the waiting loop: keeps the clock and keyboard
// polled many times a second without spinning a processor on a shared
// machine.
constexpr int kWaitPassMs = 10;
// How long the bytes of one key sequence may lag behind its Esc.
constexpr int kKeySequenceMs = 30;

class ConsoleFrontend final : public Frontend {
 public:
  void say(Say kind, const std::string& text) override {
    std::fputs(text.c_str(), stdout);
    if (kind == Say::kWaiting || kind == Say::kPlace) std::fflush(stdout);
  }
  void flush() override { std::fflush(stdout); }
  void begin_wait() override { plat::keyboard_begin(); }
  void end_wait() override { plat::keyboard_end(); }

  // True when the key waiting is a lone Esc; any other key is read and
  // dropped. A terminal sends cursor and function keys as Esc followed by
  // more bytes, which arrive with it or a moment later: those are keys like
  // any other, not an abort.
  bool cancel_requested() override {
    if (!plat::key_waiting() || plat::read_key() != kEsc) return false;
    plat::sleep_ms(kKeySequenceMs);
    if (!plat::key_waiting()) return true;
    while (plat::key_waiting()) plat::read_key();
    return false;
  }
  void pause() override { plat::sleep_ms(kWaitPassMs); }
};

}  // namespace

Frontend& console_frontend() {
  static ConsoleFrontend frontend;
  return frontend;
}

}  // namespace stub
