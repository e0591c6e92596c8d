// slot_bench.cc: times the slot layer: an acquire + release round trip, and
// the verified count over 1024 slots that another process holds.
//
//   metering_bench [rounds]      (under Wine: cmake/wine-run.sh PREFIX ...)
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/bench_util.h"
#include "metering/slot_file.h"
#include "platform/platform.h"

namespace {

using bench::Clock;
using bench::make_file;
using bench::micros_since;

// The child: holds every slot (lock and status byte) until `stop` appears.
int hold_all(const std::string& path, const std::string& ready,
             const std::string& stop) {
  plat::File f;
  plat::OpenMode mode;
  mode.access = plat::Access::kReadWrite;
  // Each way the child can fail has its own exit code: 10 for the open, 11 for a lock, 12 for the
  // ready file. In all three cases the ready file is not announced, which is what the parent looks
  // at.
  if (plat::open_file(path, mode, &f) != 0) return 10;
  for (int i = 0; i < metering::kMaxSlots; ++i) {
    // Slot i is the single byte at offset i. The locks live as long as f stays open, so f must
    // outlast the wait loop below.
    if (plat::lock_range(f, i, 1) != plat::LockResult::kLocked) return 11;
  }
  std::vector<uint8_t> in_use(metering::kMaxSlots, metering::kSlotInUse);
  // The status bytes are written in one call once all the locks are held, so no slot is marked in
  // use without a lock behind it.
  plat::write_at(f, metering::kStatusAreaOffset, in_use.data(), in_use.size());
  // This comes last because the parent starts timing as soon as the file exists; announced
  // earlier, its count could find slots not yet held.
  if (!make_file(ready, {1})) return 12;
  while (!plat::path_exists(stop)) plat::sleep_ms(10);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The benchmark starts itself again as the holder. This test has to come before the first
  // argument is read as a number of rounds.
  if (argc == 5 && std::string(argv[1]) == "--hold") {
    return hold_all(argv[2], argv[3], argv[4]);
  }
  const long rounds = bench::count_arg(argc, argv, 20000);

  namespace fs = std::filesystem;
  bench::ScratchDir scratch("slot-bench");
  const fs::path& dir = scratch.path();
  const std::string slots = (dir / "1.@@1").string();
  if (!make_file(slots, std::vector<uint8_t>(metering::kSlotFileSize, 0))) {
    std::fprintf(stderr, "cannot create %s\n", slots.c_str());
    return 1;
  }
  metering::SlotUserId uid = metering::make_slot_user_id("BENCH");

  // 1. Acquire + release on a free file (Limit 16).
  {
    metering::SlotHandle h;
    metering::slot_call(h, metering::kSlotOpen, slots, metering::kSlotQuietOpen,
                        nullptr);
    auto start = Clock::now();
    for (long i = 0; i < rounds; ++i) {
      // Each round gives back what it took, so the next one starts from the same free file and
      // even 20000 rounds do not run into the limit of 16.
      if (metering::slot_call(h, metering::kSlotAcquire, "", 16, uid.data()) !=
              0 ||
          metering::slot_call(h, metering::kSlotRelease, "", 16, nullptr) != 1) {
        std::fprintf(stderr, "round trip failed at %ld\n", i);
        return 1;
      }
    }
    std::printf("acquire+release round trip:        %9.2f us  (%ld rounds)\n",
                micros_since(start, rounds), rounds);
    metering::slot_call(h, metering::kSlotClose, "", 16, nullptr);
  }

  // 2. Another process takes every slot.
  std::string ready = (dir / "ready").string(), stop = (dir / "stop").string();
  plat::Process child;
  if (plat::spawn_process(plat::executable_path(),
                          {"--hold", slots, ready, stop}, &child) != 0) {
    std::fprintf(stderr, "cannot start the holder\n");
    return 1;
  }
  // The wait is bounded: 60000 sleeps of 5 ms are about 300 seconds, and it ends early once the
  // file appears.
  for (int i = 0; i < 60000 && !plat::path_exists(ready); ++i) {
    plat::sleep_ms(5);
  }
  if (!plat::path_exists(ready)) {
    std::fprintf(stderr, "the holder did not get ready\n");
    // The child is killed and not asked to stop, since it may still be in its locking loop, where
    // it does not look for the stop file.
    plat::kill_process(child);
    return 1;
  }

  // 3. Verified count and plain count over 1024 held slots.
  {
    metering::SlotHandle h;
    metering::slot_console_open(h, slots);
    // A count visits many slots, so a tenth of the rounds is enough: 20000 gives 2000. With fewer
    // than 10 rounds the division gives 0, and 1 is used so that there is something to time and to
    // average over.
    long counts = rounds / 10 > 0 ? rounds / 10 : 1;
    auto start = Clock::now();
    for (long i = 0; i < counts; ++i) {
      if (metering::slot_verified_count(h, 1024) != 1024) {
        std::fprintf(stderr, "verified count wrong at %ld\n", i);
        return 1;
      }
    }
    std::printf("verified count, 1024 held slots:   %9.2f us  (%ld counts)\n",
                micros_since(start, counts), counts);
    start = Clock::now();
    for (long i = 0; i < counts; ++i) {
      metering::slot_call(h, metering::kSlotCountOp, "", 1024, nullptr);
    }
    std::printf("plain count (pure read), 1024:     %9.2f us  (%ld counts)\n",
                micros_since(start, counts), counts);
    start = Clock::now();
    for (long i = 0; i < counts; ++i) {
      // The child holds every slot, so no try can succeed and the loop needs no release between
      // tries.
      metering::slot_call(h, metering::kSlotAcquire, "", 1024, uid.data());
    }
    std::printf("failed acquire, all 1024 held:     %9.2f us  (%ld tries)\n",
                micros_since(start, counts), counts);
    metering::slot_call(h, metering::kSlotClose, "", 1024, nullptr);
  }

  // The child must stay until the last measurement is done. Waiting for its exit also closes its
  // handle on the slot file before the scratch directory goes out of scope.
  make_file(stop, {1});
  plat::wait_process(child);
  return 0;
}
