// Times the POSIX backend's locks, opens (exact and case-insensitive names,
// refusing links, appending), searches, attributes and child starts.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/bench_util.h"
#include "platform/platform.h"

namespace {

using bench::Clock;
using bench::measure;

}  // namespace

int main(int argc, char** argv) {
  // The child-start measurement at the end runs this same program with --noop. Returning before
  // any setup keeps its time down to starting and exiting, and stops the child from running the
  // benchmark again.
  if (argc > 1 && std::string(argv[1]) == "--noop") return 0;
  namespace fs = std::filesystem;
  std::string dir = (fs::temp_directory_path() /
                     ("quorva-bench-" + std::to_string(plat::current_process_id())))
                        .string();
  fs::create_directory(dir);
  std::string slots = dir + "/1.@@1";
  plat::File f, g;
  plat::OpenMode rw;
  rw.access = plat::Access::kReadWrite;
  rw.disposition = plat::Disposition::kOpenAlways;
  // Two handles on one file: the first open creates it if needed, the second finds it. Here g
  // plays the other user whose locks are refused.
  if (plat::open_file(slots, rw, &f) != 0 || plat::open_file(slots, rw, &g)) {
    return 1;
  }
  std::vector<char> zeros(10240, 0);
  plat::write_at(f, 0, zeros.data(), zeros.size());

  measure("lock_range + unlock_range (1 byte)", 20000, [&](int i) {
    plat::lock_range(f, i % 1024, 1);
    plat::unlock_range(f, i % 1024, 1);
  });
  // f now holds bytes 0 to 1023, the whole range g tries. Both handles are in one process, so a
  // refusal needs locks owned by the open file; classic POSIX record locks belong to the process
  // and would be granted.
  for (int i = 0; i < 1024; ++i) plat::lock_range(f, i, 1);
  measure("lock_range refused (other handle holds it)", 20000,
          [&](int i) { plat::lock_range(g, i % 1024, 1); });
  measure("write_at 10 bytes + flush_file (fdatasync)", 500, [&](int i) {
    // The furthest write starts at 1024 + 1023 = 2047 and ends at 2056, well inside the 10240
    // bytes written above, so the file does not grow and the flush has no new size to record.
    plat::write_at(f, 1024 + i % 1024, zeros.data(), 10);
    plat::flush_file(f);
  });
  plat::close_file(f);

  // A log directory of 1000 programs' files.
  for (int i = 0; i < 1000; ++i) {
    plat::File t;
    plat::OpenMode c = rw;
    // The names run from 0.LOG to 999.LOG, so the i % 1000 in the measurements below picks a file
    // that was created here.
    c.disposition = plat::Disposition::kCreateAlways;
    plat::open_file(dir + "/" + std::to_string(i) + ".LOG", c, &t);
  }
  plat::OpenMode ro;
  measure("open_file + close_file, exact name", 5000, [&](int i) {
    plat::File t;
    plat::open_file(dir + "/" + std::to_string(i % 1000) + ".LOG", ro, &t);
  });
  measure("open_file + close_file, other case (1000 entries)", 2000,
          [&](int i) {
            plat::File t;
            // Both the separator and the case differ from the real name: round 1234 asks for
            // \234.log where the directory has 234.LOG, so an exact lookup cannot find it.
            plat::open_file(dir + "\\" + std::to_string(i % 1000) + ".log",
                            ro, &t);
          });
  plat::OpenMode shared = ro;
  shared.no_follow = true;
  measure("open_file + close_file, exact name, no_follow", 5000, [&](int i) {
    plat::File t;
    plat::open_file(dir + "/" + std::to_string(i % 1000) + ".LOG", shared, &t);
  });
  // The mode copied from rw opens or creates, so the first round makes 1.AUD and later rounds
  // extend it, up to 5000 x 80 = 400000 bytes.
  plat::OpenMode audit = rw;
  audit.no_follow = true;
  audit.append = true;
  const std::string line(80, 'a');
  measure("open (no_follow, append) + 80-byte write + close", 5000,
          [&](int) {
            plat::File t;
            plat::open_file(dir + "/1.AUD", audit, &t);
            plat::write_file(t, line.data(), line.size());
          });
  measure("set_attributes (normal, nothing to change)", 5000, [&](int i) {
    plat::set_attributes(dir + "/" + std::to_string(i % 1000) + ".LOG",
                         plat::kAttrNormal);
  });
  measure("get_attributes", 5000, [&](int i) {
    uint8_t a;
    plat::get_attributes(dir + "/" + std::to_string(i % 1000) + ".LOG", &a);
  });
  std::vector<plat::DirEntry> found;
  // The pattern also has to pass over 1.@@1 and 1.AUD, which share the directory with the 1000
  // matches.
  measure("find_files *.LOG (1000 entries)", 200,
          [&](int) { plat::find_files(dir + "/*.LOG", 0, &found); });
  measure("find_first, plain name (1000 entries)", 5000, [&](int i) {
    plat::DirEntry e;
    plat::find_first(dir + "/" + std::to_string(i % 1000) + ".LOG", 0, &e);
  });
  // Removing the file in the same round keeps the directory at a constant size, so later rounds
  // are not slower than early ones for that reason.
  measure("create_unique_file + remove_file", 1000, [&](int) {
    plat::File t;
    std::string path;
    plat::create_unique_file(dir + "/", &t, &path);
    plat::close_file(t);
    plat::remove_file(path);
  });
  std::string self = plat::executable_path();
  measure("run_child (this program, --noop)", 200, [&](int) {
    plat::ChildResult r;
    plat::run_child(self, "--noop", {}, &r);
  });
  // g is still open at this point, which POSIX permits: the name goes now and the file itself when
  // the handle closes.
  fs::remove_all(dir);
  return 0;
}
