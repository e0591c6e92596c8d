// state.h: the launch stub's working state, kept in its own DOS block so
// that it is swapped out with the stub while the real program runs.
#ifndef QUORVA_STUB_STATE_H_
#define QUORVA_STUB_STATE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "metering/program_record.h"
#include "metering/slot_file.h"
#include "metering/usage_stats.h"
#include "stub/dos/swap.h"

namespace stub {

// A full path of the stub, its locator or the real program. The system's
// path limit on Windows; the own path must leave room for the longest real
// program name beside it (kOwnPathMax).
inline constexpr size_t kPathSize = 260;
inline constexpr size_t kOwnPathMax =
    kPathSize - 1 - metering::record_layout::kRealProgramNameWidth;
// An identity read from the environment (cut to 49 characters).
inline constexpr size_t kIdentitySize = 50;

// What the main flow keeps of a start while the real program runs, copied
// here in one place (flow.cc) before the program starts. Plain bytes and
// fixed buffers only: it lives in DOS memory, which is written out and
// read back byte for byte.
struct StubState {
  // The two records exactly as read (the first 377 bytes, zero beyond a
  // short file), and what the flow takes from them.
  uint8_t locator_record[metering::kProgramRecordReadSize];
  uint8_t data_record[metering::kProgramRecordReadSize];
  int16_t limit;
  int16_t scan_time;
  int16_t timeout;  // minutes a wait may last; 0 or less: no end
  uint8_t allow_violations;

  // The statistics counters as the start wrote them.
  uint8_t stats[metering::kStubStatsSize];

  char own_path[kPathSize];
  char locator[kPathSize];
  char real_path[kPathSize];
  char data_file[kPathSize];
  char slot_file[kPathSize];
  char statistics_file[kPathSize];
  char audit_log[kPathSize];
  char env_file[kPathSize];
  char user_id[kIdentitySize];
  char extra_info[kIdentitySize];
  uint8_t slot_user_id[metering::kSlotUserIdSize];

  // The slot layer's copy of the status area (the slot handle points here).
  uint8_t slot_status[metering::kMaxSlots];

  bool debug;
};

// The statistics paths stored in a record always fit, with the longest name
// the log directory gives them.
static_assert(metering::record_layout::kStatisticsPathWidth + 12 < kPathSize);
static_assert(sizeof(StubState) <=
              kStubImageParagraphs * 16u - kOwnDataOffset);

// The process's state, zeroed at the first call: in the stub's own DOS
// block (own_data()), or in ordinary memory when the process has no DOS
// memory.
StubState& stub_state();

// True when the state lives in the stub's DOS memory.
bool stub_state_in_dos_memory();

// Copies `text` with its NUL into `out`; false, and `out` left empty, when
// it does not fit.
template <size_t N>
bool copy_text(char (&out)[N], const std::string& text) {
  if (text.size() >= N || text.find('\0') != std::string::npos) {
    out[0] = '\0';
    return false;
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace stub

#endif  // QUORVA_STUB_STATE_H_
