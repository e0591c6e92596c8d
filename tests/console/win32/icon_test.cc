// icon_test.cc: a PE program's icon group reaches its stub copy, read back
// with the system's icon functions, and the stub copy still runs.
#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <vector>

#include "console/admin/executables/pe.h"
#include "console/model/config.h"
#include "tests/console/exe_fixtures.h"
#include "tests/support/test_support.h"

namespace {

// The 32-bit pixels of a file's first large icon; empty when it has none.
std::vector<uint32_t> first_icon_pixels(const std::string& path) {
  HICON icon = nullptr;
  if (ExtractIconExA(path.c_str(), 0, &icon, nullptr, 1) != 1 || !icon) return {};
  ICONINFO info = {};
  std::vector<uint32_t> px;
  if (GetIconInfo(icon, &info)) {
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = 32;
    bi.bmiHeader.biHeight = -32;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    px.resize(32 * 32);
    HDC dc = GetDC(nullptr);
    if (GetDIBits(dc, info.hbmColor, 0, 32, px.data(), &bi, DIB_RGB_COLORS) != 32) {
      px.clear();
    }
    ReleaseDC(nullptr, dc);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
  }
  DestroyIcon(icon);
  return px;
}

UINT icon_count(const std::string& path) {
  return ExtractIconExA(path.c_str(), -1, nullptr, nullptr, 0);
}

DWORD run_exit_code(const std::string& exe) {
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  std::string cmd = "\"" + exe + "\"";
  if (!CreateProcessA(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0,
                      nullptr, nullptr, &si, &pi)) {
    return 0xDEAD;
  }
  WaitForSingleObject(pi.hProcess, 20000);
  DWORD code = 0xBEEF;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return code;
}

std::string beside_test(const std::string& name) {
  return console::beside_executable(plat::executable_path(), name);
}

TEST(StubIconTest, APeProgramsIconGroupReachesItsStubCopy) {
  testsupport::TempDir d;
  std::string program = d.join("WP.EXE"), stub = d.join("STUB.EXE"),
              plain = d.join("PLAIN.EXE");
  ASSERT_TRUE(CopyFileA(beside_test("VEXDESK.EXE").c_str(), program.c_str(), FALSE));
  ASSERT_TRUE(CopyFileA(beside_test("QUORVA.EXE").c_str(), stub.c_str(), FALSE));
  ASSERT_TRUE(CopyFileA(beside_test("QUORVA.EXE").c_str(), plain.c_str(), FALSE));
  ASSERT_EQ(icon_count(stub), 0u) << "the stub has no icon of its own";
  std::vector<uint32_t> wanted = first_icon_pixels(program);
  ASSERT_FALSE(wanted.empty());

  console::give_program_icon(program, stub);
  EXPECT_EQ(icon_count(stub), 1u);
  EXPECT_EQ(first_icon_pixels(stub), wanted);
  // Still the stub: it ends as an untouched copy does (no locator here).
  EXPECT_EQ(run_exit_code(stub), run_exit_code(plain));
}

TEST(StubIconTest, TheProgramsGroupReplacesTheStubsOwn) {
  testsupport::TempDir d;
  // A program whose only icon is solid red.
  ctest::Bytes image(40 + 32 * 32 * 4 + 32 * 4, 0);
  image[0] = 40;
  image[4] = 32;   // width
  image[8] = 64;   // height: colour and mask
  image[12] = 1;   // planes
  image[14] = 32;  // bits per pixel
  for (size_t i = 0; i < 32 * 32; ++i) {
    image[40 + 4 * i + 2] = 0xFF;  // red
    image[40 + 4 * i + 3] = 0xFF;  // opaque
  }
  ctest::Bytes dir = ctest::group_directory({{32, 32, 0, 5}});
  dir[6 + 6] = 32;  // bits per pixel of the entry
  dir[6 + 8] = static_cast<uint8_t>(image.size());
  dir[6 + 9] = static_cast<uint8_t>(image.size() >> 8);
  std::string program = d.join("RED.EXE"), stub = d.join("STUB.EXE");
  testsupport::write_bytes(program, ctest::make_pe({{3, 5, image}, {14, 9, dir}}));
  ASSERT_TRUE(CopyFileA(beside_test("VEXDESK.EXE").c_str(), stub.c_str(), FALSE));
  ASSERT_EQ(icon_count(stub), 1u);

  console::give_program_icon(program, stub);
  EXPECT_EQ(icon_count(stub), 1u) << "one group, the program's";
  std::vector<uint32_t> px = first_icon_pixels(stub);
  ASSERT_EQ(px.size(), 32u * 32u);
  for (uint32_t p : px) ASSERT_EQ(p & 0x00FFFFFF, 0x00FF0000u);

  // A program without icons leaves the stub as it was.
  std::vector<uint8_t> before = testsupport::read_bytes(stub);
  testsupport::write_bytes(program, ctest::make_dos_exe());
  console::give_program_icon(program, stub);
  EXPECT_EQ(testsupport::read_bytes(stub), before);
}

}  // namespace
