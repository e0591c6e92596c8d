// console_share.h: a console directory with its kit, a log directory and a
// program directory in a fresh temporary folder, and the console's state on
// them, for the administration tests.
#ifndef QUORVA_TESTS_CONSOLE_CONSOLE_SHARE_H_
#define QUORVA_TESTS_CONSOLE_CONSOLE_SHARE_H_

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console/model/console_state.h"
#include "console/admin/install.h"
#include "tests/support/test_support.h"

namespace ctest {

using Bytes = std::vector<uint8_t>;

// The kit's stub templates carry this date and time (10/03/94 09:15:02), so
// that a copy shows whether it took the template's.
inline constexpr uint16_t kKitDate = ((1994 - 1980) << 9) | (10 << 5) | 3;
inline constexpr uint16_t kKitTime = (9 << 11) | (15 << 5) | 1;

// The smallest whole DOS executable: an MZ header whose one page holds
// the header and `text` (of 4 to 39 bytes), and nothing else.
inline Bytes tiny_exe(const std::string& text) {
  const size_t size = 24 + text.size();
  Bytes b(size, 0);
  b[0] = 'M';
  b[1] = 'Z';
  b[2] = static_cast<uint8_t>(size);
  b[3] = static_cast<uint8_t>(size >> 8);
  b[4] = 1;
  for (size_t i = 0; i < text.size(); ++i) b[24 + i] = static_cast<uint8_t>(text[i]);
  return b;
}

class ConsoleShare {
 public:
  ConsoleShare();
  console::ConsoleState& state() { return *state_; }
  const std::string& console_dir() const { return con_; }
  const std::string& log_dir() const { return log_; }
  const std::string& apps() const { return apps_; }
  std::string app(const std::string& name) const { return apps_ + sep_ + name; }
  std::string log(const std::string& name) const { return log_ + sep_ + name; }
  std::string con(const std::string& name) const { return con_ + sep_ + name; }

  // A program in the program directory (its bytes name it).
  void add_program(const std::string& name);
  Bytes program_bytes(const std::string& name) const {
    return Bytes(name.begin(), name.end());
  }
  // The Install Metering form for a program of the program directory.
  console::ProgramForm form(const std::string& name) const;
  // Installs and expects success.
  void install(const std::string& name, int16_t limit = 1);

  // Every file under the share with its bytes and attributes, to compare
  // the disk before and after an operation.
  std::map<std::string, std::pair<Bytes, uint8_t>> snapshot() const;

  Bytes dos_stub() const { return tiny_exe("DOS-STUB"); }
  Bytes win_stub() const { return tiny_exe("WIN-STUB!"); }

 private:
  testsupport::TempDir root_;
  std::string sep_;
  std::string con_, log_, apps_;
  std::unique_ptr<console::ConsoleState> state_;
};

// 16-bit little-endian words as bytes (a statistics file's counters).
inline Bytes le_words(std::initializer_list<int> ws) {
  Bytes b;
  for (int w : ws) {
    b.push_back(static_cast<uint8_t>(w & 0xFF));
    b.push_back(static_cast<uint8_t>((w >> 8) & 0xFF));
  }
  return b;
}

// Reads a 16-bit little-endian word of a byte buffer.
inline int word_at(const Bytes& b, size_t at) {
  return static_cast<int16_t>(b[at] | (b[at + 1] << 8));
}

}  // namespace ctest

#endif  // QUORVA_TESTS_CONSOLE_CONSOLE_SHARE_H_
