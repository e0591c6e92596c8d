// Times the Win32 backend's lock, open, search and child-start calls.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/bench_util.h"
#include "platform/platform.h"

namespace {

using bench::Clock;
using bench::measure;

std::string temp_dir() {
  char base[MAX_PATH];
  // The path Windows returns ends in a backslash, so the directory name is appended directly. The
  // process id in it keeps two simultaneous runs apart.
  GetTempPathA(sizeof base, base);
  std::string dir = std::string(base) + "quorva-bench-" +
                    std::to_string(GetCurrentProcessId());
  CreateDirectoryA(dir.c_str(), nullptr);
  return dir;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--noop") return 0;
  std::string dir = temp_dir();
  std::string slots = dir + "\\1.@@1";
  plat::File f;
  plat::OpenMode rw;
  rw.access = plat::Access::kReadWrite;
  rw.disposition = plat::Disposition::kOpenAlways;
  if (plat::open_file(slots, rw, &f) != 0) return 1;
  std::vector<char> zeros(10240, 0);
  plat::write_at(f, 0, zeros.data(), zeros.size());

  measure("lock_range + unlock_range (1 byte)", 20000, [&](int i) {
    plat::lock_range(f, i % 1024, 1);
    plat::unlock_range(f, i % 1024, 1);
  });
  plat::File other;
  plat::open_file(slots, rw, &other);
  // Windows ties a byte-range lock to the handle that took it, so f is refused byte 7 although
  // both handles are in this process. The lock stays until other is closed at the end.
  plat::lock_range(other, 7, 1);
  measure("lock_range refused by another handle", 20000,
          [&](int) { plat::lock_range(f, 7, 1); });
  char status[1024];
  // Windows also enforces locks against reads. This read covers bytes 1024 to 2047, clear of the
  // locked byte 7, so it is not refused.
  measure("read_at 1024-byte status area", 20000,
          [&](int) { plat::read_at(f, 1024, status, sizeof status); });
  measure("open_file + close_file (deny-none, rw)", 2000, [&](int) {
    plat::File g;
    plat::open_file(slots, rw, &g);
    plat::close_file(g);
  });

  for (int i = 0; i < 2000; ++i) {
    char name[32];
    // The five digits give names from F00000.EXE to F01999.EXE; the searches below ask for the
    // last one created.
    std::snprintf(name, sizeof name, "\\F%05d.EXE", i);
    plat::File g;
    plat::OpenMode c = rw;
    c.disposition = plat::Disposition::kCreateAlways;
    plat::open_file(dir + name, c, &g);
  }
  plat::DirEntry e;
  measure("find_first plain name, 2000-entry directory", 500,
          [&](int) { plat::find_first(dir + "\\F01999.EXE", 0x16, &e); });
  // Only one file matches this pattern, the same one as in the plain-name search, so the two times
  // compare the kinds of search on an equal result.
  measure("find_first wildcard, last of 2000 entries", 100,
          [&](int) { plat::find_first(dir + "\\F01999.*", 0x16, &e); });
  std::vector<plat::DirEntry> all;
  measure("find_files *.* over 2000 entries", 50,
          [&](int) { plat::find_files(dir + "\\*.*", 0x16, &all); });

  plat::ChildResult r;
  std::string self = plat::executable_path();
  measure("run_child of a program that exits at once", 20,
          [&](int) { plat::run_child(self, "--noop", {}, &r); });

  // Both handles on the slot file are closed before it is removed, because an open handle can make
  // Windows refuse or delay the deletion.
  plat::close_file(f);
  plat::close_file(other);
  // The names are built with the same format as at creation. All the files must go first, since
  // Windows removes a directory only when it is empty.
  for (int i = 0; i < 2000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "\\F%05d.EXE", i);
    plat::remove_file(dir + name);
  }
  plat::remove_file(slots);
  plat::remove_directory(dir);
  return 0;
}
