// Fuzz target: whatever QUORVA.LMT, QUORVA.CFG, a record or QUORVA.ENV
// holds, the console reads it within its fields and tables and forms its
// list rows without overrunning them.
#include <cstdint>
#include <string>

#include "console/model/config.h"
#include "console/model/program_table.h"
#include "console/model/refresh.h"
#include "metering/program_record.h"
#include "platform/platform.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_files.h"

using fuzzfiles::ScratchFile;
using fuzzfiles::write_input;

// Passes the same bytes in turn to the table, config, record and environment readers. The first
// two read them from scratch files, the last two straight from memory.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ScratchFile lmt_file("QUORVA.LMT");
  static const ScratchFile cfg_file("QUORVA.CFG");
  const std::string& lmt = lmt_file.path();
  const std::string& cfg = cfg_file.path();
  // Static, so entries and count from the previous run are still there when the next input loads;
  // the count check below fails if a load adds to them.
  static console::ProgramTable table;

  write_input(lmt, data, size);
  console::LoadResult r = console::load_table(lmt, &table);
  FUZZ_CHECK(r.ok);
  // Rounds up, so a partial record at the end counts as one: one byte past a single entry gives 2,
  // and an empty input gives 0.
  size_t records = (size + console::kProgramEntrySize - 1) / console::kProgramEntrySize;
  FUZZ_CHECK(table.count == (records > console::kTableCapacity ? console::kTableCapacity
                                                               : records));
  FUZZ_CHECK(r.truncated == (records > console::kTableCapacity));
  for (uint16_t i = 0; i < table.count; ++i) {
    const console::ProgramEntry& e = table.entries[i];
    FUZZ_CHECK(console::field_text(e.program_name).size() <=
               sizeof e.program_name);
    std::string row = console::format_row(e);
    FUZZ_CHECK(row.size() < 128);
    FUZZ_CHECK(console::entry_label(e).size() <= 13);
    int over = console::users_over_limit(e);
    // A current_users of zero or less makes the upper bound 0, so the excess must then be exactly
    // 0.
    FUZZ_CHECK(over >= 0 && over <= (e.current_users > 0 ? e.current_users : 0));
  }
  // Saved and loaded again, the table is the same.
  FUZZ_CHECK(console::save_table(lmt, table) == 0);
  // This load reads what save_table just wrote over the raw input, so a table cut at capacity must
  // come back with that same count.
  static console::ProgramTable again;
  FUZZ_CHECK(console::load_table(lmt, &again).ok);
  FUZZ_CHECK(again.count == table.count);

  write_input(cfg, data, size);
  std::string log_dir;
  FUZZ_CHECK(console::read_config(cfg, &log_dir) == 0);
  FUZZ_CHECK(log_dir.size() <= console::kLogDirMax);
  FUZZ_CHECK(log_dir.find('\0') == std::string::npos);

  metering::ProgramRecord rec = metering::decode_program_record(data, size);
  FUZZ_CHECK(rec.real_program_name.size() <= 14 && rec.statistics_path.size() <= 150);
  // The encoder is given no length, so it must write no more than kProgramRecordSize bytes,
  // whatever was decoded.
  uint8_t out[metering::kProgramRecordSize];
  metering::encode_program_record(rec, out);
  metering::EnvNames env = metering::decode_env_file(data, size);
  FUZZ_CHECK(env.user_id_var.size() <= 50 && env.extra_info_var.size() <= 50);
  return 0;
}
