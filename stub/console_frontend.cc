// console_frontend.cc: the console stub's front end: every text on standard
// error, the wait read from the keyboard (only Esc means anything).
// Standard output belongs to the program alone, so that a metered tool's
// data reaches a pipe (`tool | grep x`) without the stub's lines in it.
#include <cstdio>

#include "metering/slot_file.h"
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
  ConsoleFrontend() {
    // The slot layer's identification line is one of the stub's own.
    metering::set_slot_output([](const std::string& text) {
      std::fputs(text.c_str(), stderr);
      std::fflush(stderr);
    });
  }
  // Each text at once: a Windows C runtime buffers standard error that
  // goes to a file or a pipe.
  void say(Say, const std::string& text) override {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
  }
  void flush() override { std::fflush(nullptr); }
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
