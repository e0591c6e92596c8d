// console_share.cc: the administration tests' share (see console_share.h).
#include "tests/console/console_share.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/platform.h"

namespace ctest {

// Lays out a console directory on disk for the administration tests and loads a ConsoleState from
// it. The constructor makes the directories, writes the kit files and only then loads the console
// table. install() writes the program before it hands the form to the installer, and snapshot()
// reads the tree back by full path, so that two moments can be compared.
ConsoleShare::ConsoleShare() : state_(std::make_unique<console::ConsoleState>()) {
  std::string probe = root_.join("x");
  // The one character after the root's own path is the separator: "/t/a" and "/t/a/x" give "/".
  sep_ = probe.substr(root_.path().size(), 1);
  con_ = root_.join("VEX");  // not "CON": that names the console device
  log_ = root_.join("LOG");
  apps_ = root_.join("APPS");
  for (const std::string& d : {con_, log_, apps_}) {
    EXPECT_EQ(plat::make_directory(d), 0) << d;
  }
  testsupport::write_bytes(con("QUORVA.DOS"), dos_stub());
  testsupport::write_bytes(con("QUORVA.WIN"), win_stub());
  testsupport::write_bytes(con("QUORVA.LOG"), Bytes(12, 0));
  testsupport::write_bytes(con("QUORVA.MET"), Bytes(10240, 0));
  // Stamped after the writes, since writing a file renews its time.
  for (const char* t : {"QUORVA.DOS", "QUORVA.WIN"}) {
    EXPECT_EQ(plat::set_file_time(con(t), kKitDate, kKitTime), 0);
  }
  state_->console_dir = con_ + sep_;
  state_->log_dir = log_;
  EXPECT_TRUE(console::load_console_table(*state_).ok);
}

void ConsoleShare::add_program(const std::string& name) {
  testsupport::write_bytes(app(name), program_bytes(name));
}

console::ProgramForm ConsoleShare::form(const std::string& name) const {
  console::ProgramForm f;
  f.program_name = name;
  f.program_path = apps_;
  return f;
}

void ConsoleShare::install(const std::string& name, int16_t limit) {
  add_program(name);
  console::ProgramForm f = form(name);
  f.limit = std::to_string(limit);
  // A failed ASSERT leaves only this method; the calling test runs on.
  console::Outcome o = console::install_program(*state_, f);
  ASSERT_TRUE(o.ok) << name << ": " << o.text();
}

std::map<std::string, std::pair<Bytes, uint8_t>> ConsoleShare::snapshot() const {
  std::map<std::string, std::pair<Bytes, uint8_t>> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root_.path())) {
    if (!e.is_regular_file()) continue;
    std::string p = e.path().string();
    uint8_t attr = 0;
    plat::get_attributes(p, &attr);
    out[p] = {testsupport::read_bytes(p), attr};
  }
  return out;
}

}  // namespace ctest
