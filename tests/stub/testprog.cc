// testprog.cc: the stand-in for a metered program in the stub's tests. It
// prints its arguments, and, steered by the environment it inherits through
// the stub, records them in a file of its own, waits for a file, copies
// standard input, notes its start in an order file and its span (start and
// end) in a spans file, runs for a while, ends by a signal or with a chosen
// exit code, and marks a normal end with a file of its own.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace {

bool write_whole_file(const std::string& path, const std::string& text) {
  plat::File f;
  plat::OpenMode mode;
  mode.access = plat::Access::kWrite;
  mode.disposition = plat::Disposition::kCreateAlways;
  if (plat::open_file(path, mode, &f) != 0) return false;
  bool whole = plat::write_file(f, text.data(), text.size()) ==
               static_cast<long>(text.size());
  return plat::close_file(f) == 0 && whole;
}

// One line appended with a single write, as every run's line is.
void append_line(const std::string& path, const std::string& text) {
  plat::File f;
  plat::OpenMode mode{.access = plat::Access::kWrite,
                      .disposition = plat::Disposition::kOpenAlways,
                      .append = true};
  if (plat::open_file(path, mode, &f) == 0) {
    std::string line = text + "\n";
    plat::write_file(f, line.data(), line.size());
    plat::close_file(f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string report = "pid=" + std::to_string(plat::current_process_id()) + "\n";
  for (int i = 1; i < argc; ++i) {
    std::printf("[%s]\n", argv[i]);
    report += std::string("[") + argv[i] + "]\n";
  }
  std::string value;
  // The files this run leaves for the test, named by the process id.
  std::string out_base;
  if (plat::get_env("QTEST_OUT", &value)) {
    out_base = value + "\\" + std::to_string(plat::current_process_id());
  }
  if (plat::get_env("QTEST_ECHO_STDIN", &value)) {
    int c;
    while ((c = std::getchar()) != EOF) std::putchar(c);
  }
  std::fflush(stdout);
  if (!out_base.empty() && write_whole_file(out_base + ".tmp", report)) {
    // Written whole before the test can see it.
    plat::rename_file(out_base + ".tmp", out_base + ".run");
  }
  // The order in which the runs began, one line each: the first argument.
  if (plat::get_env("QTEST_ORDER", &value) && argc > 1) {
    append_line(value, argv[1]);
  }
  // Spans: "+ARG" when the run begins and "-ARG" when it ends, so that the
  // file tells how many runs overlapped; QTEST_HOLD_MS keeps each run going.
  std::string spans;
  bool spanned = plat::get_env("QTEST_SPANS", &spans) && argc > 1;
  if (spanned) append_line(spans, std::string("+") + argv[1]);
  if (plat::get_env("QTEST_HOLD_MS", &value)) plat::sleep_ms(std::atoi(value.c_str()));
  if (plat::get_env("QTEST_WAIT", &value)) {
    // A test that is over removes its folder; a program it left behind
    // (its stub killed) must not wait for ever and keep the runner's
    // output pipe open.
    std::string folder = value.substr(0, value.find_last_of("\\/"));
    while (!plat::path_exists(value) && plat::path_exists(folder)) {
      plat::sleep_ms(10);
    }
  }
  if (plat::get_env("QTEST_END", &value)) {
    if (value == "sigint") std::raise(SIGINT);
    if (value == "abort") std::abort();
  }
  if (spanned) append_line(spans, std::string("-") + argv[1]);
  // Lets a test wait for a program whose stub is no longer there to.
  if (!out_base.empty()) write_whole_file(out_base + ".end", "");
  return plat::get_env("QTEST_EXIT", &value) ? std::atoi(value.c_str()) : 0;
}
