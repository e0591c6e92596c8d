// pe_icon_tools_posix_test.cc: the icon group of a real Windows program (one
// Wine ships) given to a copy of the kit's real QUORVA.WIN (the win32
// build's), read back by standard tools: objdump must take the copy for a
// well-formed PE file, with its section names (the debug link's long name
// lives in the COFF string table) and wrestool must extract from it the
// program's icon group image for image.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/admin/executables/pe.h"
#include "platform/platform.h"
#include "tests/support/shell_posix.h"
#include "tests/support/test_support.h"

namespace {

const char kWineMine[] = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/winemine.exe";

using Shell = testsupport::ShellRun;

// Standard output and error together.
Shell sh(const std::string& command) { return testsupport::run_shell(command + " 2>&1"); }

// wrestool's resources of one type ("3", "14"), one line each; the offsets
// left out, as they differ between two files.
std::vector<std::string> listed(const std::string& file, const std::string& type) {
  Shell r = sh("wrestool -l --type=" + type + " '" + file + "'");
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < r.out.size()) {
    size_t end = r.out.find('\n', pos);
    if (end == std::string::npos) end = r.out.size();
    std::string l = r.out.substr(pos, end - pos);
    size_t offset = l.find(" offset=");
    size_t size = l.find(" size=");
    if (offset != std::string::npos && size != std::string::npos) l.erase(offset, size - offset);
    if (!l.empty()) lines.push_back(l);
    pos = end + 1;
  }
  return lines;
}

TEST(PeIconToolsTest, ARealProgramsIconsLeaveTheKitsStubWellFormed) {
  const std::string kit = testsupport::windows_bin_dir() + "/../kit/QUORVA.WIN";
  ASSERT_TRUE(plat::path_exists(kit))
      << kit << " not built: set QUORVA_WIN32_BIN_DIR to the bin folder of a win32 build tree";
  if (!plat::path_exists(kWineMine) || sh("command -v wrestool objdump").rc != 0) {
    GTEST_SKIP() << "needs Wine's winemine.exe, wrestool (icoutils) and objdump";
  }
  testsupport::TempDir d;
  std::string stub = d.join("WINEMINE.EXE"), ico = d.join("ico");
  testsupport::write_bytes(stub, testsupport::read_bytes(kit));
  std::vector<std::string> stub_others = listed(stub, "16");  // the version
  ASSERT_TRUE(console::give_program_icon(kWineMine, stub));

  for (const char* tool : {"objdump", "x86_64-w64-mingw32-objdump"}) {
    if (sh(std::string("command -v ") + tool).rc != 0) continue;
    Shell p = sh(std::string(tool) + " -p '" + stub + "'");
    EXPECT_EQ(p.rc, 0) << tool << ":\n" << p.out;
    EXPECT_EQ(p.out.find("bad string table"), std::string::npos) << p.out;
    EXPECT_EQ(p.out.find("warning"), std::string::npos) << p.out;
    Shell h = sh(std::string(tool) + " -h '" + stub + "'");
    EXPECT_NE(h.out.find(".gnu_debuglink"), std::string::npos) << h.out;
  }
  // The group as an .ico file, and every image, as the program has them.
  Shell from_program = sh("wrestool -x --type=14 '" + std::string(kWineMine) + "' -o '" +
                          ico + ".program'");
  Shell from_stub = sh("wrestool -x --type=14 '" + stub + "' -o '" + ico + ".stub'");
  ASSERT_EQ(from_program.rc, 0) << from_program.out;
  ASSERT_EQ(from_stub.rc, 0) << from_stub.out;
  std::vector<uint8_t> want = testsupport::read_bytes(ico + ".program");
  ASSERT_GT(want.size(), 6u);
  EXPECT_EQ(testsupport::read_bytes(ico + ".stub"), want);
  std::vector<std::string> program_icons = listed(kWineMine, "3");
  EXPECT_EQ(listed(stub, "3").size(), program_icons.size());
  EXPECT_EQ(listed(stub, "14").size(), 1u);
  EXPECT_EQ(listed(stub, "16"), stub_others);
}

}  // namespace
