// mixed_kit_test.cc: a console directory with both systems' kits: install
// and UPDATE put the stub of the program's own system over it (from its
// file's format, or as the administrator names it), refuse a system whose
// kit is missing before touching the program, and setup brings the other
// system's kit along.
#include <gtest/gtest.h>

#include "console/admin/edit.h"
#include "console/admin/install.h"
#include "tests/console/console_share.h"

namespace {

using console::StubSystem;
using ctest::Bytes;
using ctest::ConsoleShare;

// The smallest whole ELF program (a 64-bit header and no tables) with
// `text` after it, which tells copies apart.
Bytes tiny_elf(const std::string& text) {
  Bytes b(0x40 + text.size(), 0);
  b[0] = 0x7f, b[1] = 'E', b[2] = 'L', b[3] = 'F';
  b[4] = 2;  // 64-bit
  b[5] = 1;  // little-endian
  for (size_t i = 0; i < text.size(); ++i) b[0x40 + i] = static_cast<uint8_t>(text[i]);
  return b;
}

Bytes text_bytes(const std::string& t) { return Bytes(t.begin(), t.end()); }

// The Linux kit in the LINUX folder of a console directory (or a kit).
void put_linux_kit(const std::string& dir, const std::string& sep,
                   const std::string& tag = "") {
  std::string folder = dir + sep + console::kLinuxKitFolder;
  if (!plat::path_exists(folder)) {
    ASSERT_EQ(plat::make_directory(folder), 0);
  }
  testsupport::write_bytes(folder + sep + "QUORVA.DOS", tiny_elf("LNX-DOS" + tag));
  testsupport::write_bytes(folder + sep + "QUORVA.WIN", tiny_elf("LNX-WIN" + tag));
}

std::string separator(const ConsoleShare& s) {
  return s.con("x").substr(s.console_dir().size(), 1);
}

TEST(MixedKitTest, EachProgramGetsTheStubOfItsOwnSystem) {
  ConsoleShare s;  // its own kit is a Windows one
  put_linux_kit(s.console_dir(), separator(s));
  struct Case {
    const char* name;
    Bytes program;
    int type;
    StubSystem named;
    Bytes stub;
  };
  const Case cases[] = {
      {"WP.EXE", ctest::tiny_exe("a Windows program"), console::kTypeWin,
       StubSystem::kUnknown, s.win_stub()},
      {"TOOL", tiny_elf("a Linux program"), console::kTypeWin,
       StubSystem::kUnknown, tiny_elf("LNX-WIN")},
      {"RUN.SH", text_bytes("#!/bin/sh\necho hi\n"), console::kTypeDos,
       StubSystem::kUnknown, tiny_elf("LNX-DOS")},
      {"GO.BAT", text_bytes("@echo hi\r\n"), console::kTypeDos,
       StubSystem::kUnknown, s.dos_stub()},
      {"DATA.EXE", text_bytes("no header"), console::kTypeWin,
       StubSystem::kUnknown, s.win_stub()},
      {"CLI", tiny_elf("run through Wine"), console::kTypeWin,
       StubSystem::kWindows, s.win_stub()},
      {"PE.EXE", ctest::tiny_exe("run by binfmt"), console::kTypeDos,
       StubSystem::kLinux, tiny_elf("LNX-DOS")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::write_bytes(s.app(c.name), c.program);
    console::ProgramForm f = s.form(c.name);
    f.type = c.type;
    f.system = c.named;
    console::Outcome o = console::install_program(s.state(), f);
    ASSERT_TRUE(o.ok) << o.text();
    EXPECT_EQ(testsupport::read_bytes(s.app(c.name)), c.stub);
    EXPECT_EQ(testsupport::read_bytes(s.app(console::kept_name(c.name))), c.program);
  }
}

// Without a Linux kit a Linux program is refused, naming the template it
// needs, and stays as it was; once setup has copied the kit's LINUX folder
// the same install goes through.
TEST(MixedKitTest, AProgramWhoseSystemHasNoKitIsRefusedUntouched) {
  ConsoleShare s;
  const std::string sep = separator(s);
  Bytes program = tiny_elf("a Linux program");
  testsupport::write_bytes(s.app("TOOL"), program);
  auto before = s.snapshot();
  console::Outcome o = console::install_program(s.state(), s.form("TOOL"));
  ASSERT_FALSE(o.ok);
  EXPECT_EQ(o.text(), console::kCopyStubError);
  ASSERT_EQ(o.messages.size(), 1u);
  std::string want = std::string(console::kLinuxKitFolder) + sep + "QUORVA.WIN";
  EXPECT_NE(o.messages[0].detail.find(want), std::string::npos)
      << o.messages[0].detail;
  EXPECT_EQ(s.snapshot(), before);

  testsupport::TempDir kit;
  for (const char* t : console::kKitTemplates) {
    testsupport::write_bytes(kit.join(t), testsupport::read_bytes(s.con(t)));
  }
  put_linux_kit(kit.path(), sep);
  console::KitCopy k = console::check_kit_templates(s.state(), kit.path());
  EXPECT_TRUE(k.lacking.empty());
  EXPECT_EQ(k.wanted.size(), 2u) << "the Linux stubs, and nothing that is whole";
  console::copy_kit_templates(s.state(), kit.path(), &k);
  EXPECT_TRUE(k.failed.empty());
  EXPECT_TRUE(console::install_program(s.state(), s.form("TOOL")).ok);
  EXPECT_EQ(testsupport::read_bytes(s.app("TOOL")), tiny_elf("LNX-WIN"));
  EXPECT_TRUE(console::check_kit_templates(s.state(), kit.path()).wanted.empty());
}

// UPDATE takes the system from the kept real program: a newer Linux kit
// reaches a Linux program, not the directory's own Windows stub; named
// otherwise, it gets that system's.
TEST(MixedKitTest, UpdateRenewsFromTheKeptProgramsSystem) {
  ConsoleShare s;
  const std::string sep = separator(s);
  put_linux_kit(s.console_dir(), sep);
  testsupport::write_bytes(s.app("TOOL"), tiny_elf("a Linux program"));
  ASSERT_TRUE(console::install_program(s.state(), s.form("TOOL")).ok);
  put_linux_kit(s.console_dir(), sep, " v2");
  ASSERT_TRUE(console::update_stub(s.state(), 0, "1").ok);
  EXPECT_EQ(testsupport::read_bytes(s.app("TOOL")), tiny_elf("LNX-WIN v2"));
  ASSERT_TRUE(console::update_stub(s.state(), 0, "1", StubSystem::kWindows).ok);
  EXPECT_EQ(testsupport::read_bytes(s.app("TOOL")), s.win_stub());
}

}  // namespace
