// swap_bench: how much memory the stub keeps resident while its child runs,
// without swapping and swapped to XMS, EMS or a swap file, and how long the
// swap out and the restore take. Run natively, or under Wine in the win32
// tree: swap_bench [rounds] [large]
#include <algorithm>
#include <iterator>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "stub/dos/dosmem.h"
#include "stub/dos/swap.h"

namespace {

// The stub's working state as DOS holds it: its own block (records, buffers,
// stack) and further blocks (tail, redirection names, a file buffer).
constexpr uint16_t kOwnParagraphs = stub::kStubImageParagraphs;
const uint16_t kFurther[] = {0x0010, 0x0020, 0x0800, 0x0400, 0x0008};
// With "large": one more block of 448 KiB, nearly all the rest of 640 KiB,
// so that the drop shows in the process's figure too.
constexpr uint16_t kLargeBlock = 0x7000;
bool g_large = false;

struct Figures {
  int64_t arena = -1;    // resident bytes of the DOS address space
  int64_t process = -1;  // resident bytes of the whole process
  double swap_ms = 0;    // swap out, child start to end excluded
};

std::string temp_dir() {
  std::string d;
  if (plat::get_env("TMP", &d) || plat::get_env("TEMP", &d) ||
      plat::get_env("TMPDIR", &d)) {
    if (!d.empty() && d.back() != '/' && d.back() != '\\') d += '/';
    return d;
  }
  return "/tmp/";
}

// Starts the child (this program, sleeping a little), measures while it
// runs, waits for it.
uint16_t run_child_and_measure(dosmem::Machine& m, Figures* f) {
  plat::Process p;
  if (plat::spawn_process(plat::executable_path(), {"--child"}, &p) != 0) {
    std::fprintf(stderr, "swap_bench: cannot start the child\n");
    std::exit(1);
  }
  f->arena = m.resident_bytes();
  f->process = plat::process_resident_bytes();
  return static_cast<uint16_t>(plat::wait_process(p) & 0xFF);
}

Figures one_round(const char* mode, const std::string& dir) {
  dosmem::Config c;
  c.xms = std::strcmp(mode, "xms") == 0;
  c.ems = std::strcmp(mode, "ems") == 0;
  dosmem::Machine m(c);
  uint16_t psp = 0;
  if (!m.ok() || m.load_program(std::string(64, '\0'), kOwnParagraphs, &psp)) {
    std::fprintf(stderr, "swap_bench: no DOS machine\n");
    std::exit(1);
  }
  std::memset(m.at(psp, stub::kOwnDataOffset), 0x5A,
              kOwnParagraphs * 16u - stub::kOwnDataOffset);
  std::vector<uint16_t> sizes(std::begin(kFurther), std::end(kFurther));
  if (g_large) sizes.push_back(kLargeBlock);
  for (uint16_t size : sizes) {
    uint16_t seg = 0;
    m.allocate(size, &seg, nullptr);
    std::memset(m.at(seg), 0x6B, size * 16u);
  }
  Figures f;
  if (std::strcmp(mode, "none") == 0) {
    run_child_and_measure(m, &f);
    return f;
  }
  stub::SwapSession s;
  auto t0 = std::chrono::steady_clock::now();
  decltype(t0) t1;
  if (stub::prepare_swap(m, psp, stub::kDefaultSwapOptions, dir, &s) <= 0) {
    std::fprintf(stderr, "swap_bench: no medium for %s\n", mode);
    std::exit(1);
  }
  uint16_t status = stub::swap_out_and_run(m, psp, &s, [&]() -> uint16_t {
    t1 = std::chrono::steady_clock::now();
    uint16_t rc = run_child_and_measure(m, &f);
    t0 += std::chrono::steady_clock::now() - t1;  // leave the child's time out
    return rc;
  });
  auto t2 = std::chrono::steady_clock::now();
  if (status != 0) {
    std::fprintf(stderr, "swap_bench: status %04x for %s\n", status, mode);
    std::exit(1);
  }
  f.swap_ms = std::chrono::duration<double, std::milli>(t2 - t0).count();
  return f;
}

// One medium per process, so that every row starts from the same process.
int measure(const char* mode, int rounds) {
  std::string dir = temp_dir();
  // A DOS stub has all its code in memory; here code pages become resident
  // when first run. One swapped round first puts the swapping code in
  // memory in every row alike.
  one_round("file", dir);
  std::vector<Figures> all;
  for (int r = 0; r < rounds; ++r) all.push_back(one_round(mode, dir));
  auto median = [&](auto field) {
    std::vector<double> v;
    for (const Figures& f : all) v.push_back(static_cast<double>(field(f)));
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("%-6s %16.1f %18.1f %16.3f\n", mode,
              median([](const Figures& f) { return f.arena; }) / 1024,
              median([](const Figures& f) { return f.process; }) / 1024,
              median([](const Figures& f) { return f.swap_ms; }));
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--child") == 0) {
    plat::sleep_ms(200);
    return 0;
  }
  if (argc > 4 && std::strcmp(argv[1], "--mode") == 0) {
    g_large = std::strcmp(argv[4], "large") == 0;
    return measure(argv[2], std::atoi(argv[3]));
  }
  // swap_bench [rounds] [large]
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  g_large = argc > 2 && std::strcmp(argv[2], "large") == 0;
  uint32_t state = kOwnParagraphs + (g_large ? kLargeBlock : 0);
  for (uint16_t s : kFurther) state += s;
  std::printf("stub working state in DOS memory: %u KiB (own block %u KiB, "
              "%zu further blocks); medians of %d rounds\n",
              state * 16 / 1024, kOwnParagraphs * 16u / 1024,
              sizeof kFurther / sizeof kFurther[0] + (g_large ? 1 : 0), rounds);
  std::printf("%-6s %16s %18s %16s\n", "medium", "DOS memory KiB",
              "process RSS KiB", "swap+restore ms");
  std::fflush(stdout);
  for (const char* mode : {"none", "xms", "ems", "file"}) {
    plat::Process p;
    if (plat::spawn_process(plat::executable_path(),
                            {"--mode", mode, std::to_string(rounds),
                             g_large ? "large" : "small"},
                            &p) != 0 ||
        plat::wait_process(p) != 0) {
      std::fprintf(stderr, "swap_bench: the %s round failed\n", mode);
      return 1;
    }
  }
  return 0;
}
