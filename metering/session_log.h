// session_log.h: the per-program session log <n>.SES, one CSV line per use
// of the program (or per wait that ended without one), appended when it
// ends; and the holder record a stub leaves beside its slot, from which the
// sweep of a stale slot writes the line of a holder that could not.
//
// A line has eleven fields, every line ending in CR LF on every system:
//   start date, start time, end date, end time   MM/DD/YY,HH:MM:SS (local)
//   user id, extra info, workstation              CSV text fields
//   waited                                        seconds before the start
//   wait                                          RUN, WAIT-RUN, CANCEL, TIMEOUT
//   exit status                                   decimal, empty when unknown
//   end                                           EXACT or ESTIMATED
// e.g.
//   10/03/94,09:15:02,10/03/94,11:40:17,JSMITH,SALES,WS-014,0,RUN,0,EXACT
// A wait that ends without a start (CANCEL: Esc, TIMEOUT: the record's
// Timeout) has its start and end both at the moment the wait ended, so for
// every line the arrival is the start less the seconds waited. An ESTIMATED
// line is written by whoever swept the stale slot of a holder that ended
// without writing its own (QUORVA-DOS2 always, a stub that was killed):
// its end is the time of that sweep, later than the true end.
//
// Unlike the audit log, texts are quoted as CSV quotes them (a field with a
// comma or a double quote is enclosed in double quotes, a double quote
// inside doubled), so a comma in a user id never moves a field. Control
// characters become blanks, so no environment variable forges a line.
// Readers take the first eleven fields and ignore any after them.
#ifndef QUORVA_METERING_SESSION_LOG_H_
#define QUORVA_METERING_SESSION_LOG_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "metering/slot_file.h"
#include "platform/platform.h"

namespace metering {

// How the wait before the start ended.
enum class SessionWait {
  kNone,     // "RUN": a slot at once
  kGotSlot,  // "WAIT-RUN": a slot after waiting
  kCancel,   // "CANCEL": given up with Esc, no start
  kTimeout,  // "TIMEOUT": the Timeout ran out, no start
};
const char* session_wait_word(SessionWait wait);

// Whether the end is the moment the program ended or the sweep's estimate.
enum class SessionEnd { kExact, kEstimated };
const char* session_end_word(SessionEnd end);

inline constexpr int kSessionExitUnknown = -1;

struct SessionEntry {
  plat::DateTime start;  // the program started (or the wait ended)
  plat::DateTime end;    // the program ended (or the wait ended)
  std::string user_id;
  std::string extra_info;
  std::string workstation;  // the host name
  int64_t waited = 0;       // seconds from arrival to start, >= 0
  SessionWait wait = SessionWait::kNone;
  int exit_status = kSessionExitUnknown;  // the program's, or the stub's
  SessionEnd end_kind = SessionEnd::kExact;

  bool started() const {
    return wait == SessionWait::kNone || wait == SessionWait::kGotSlot;
  }
};

// A text field as the session log writes it: control characters as
// blanks, quoted when it holds a comma or a double quote.
std::string session_text_field(const std::string& text);

// The whole line, CR LF included.
std::string format_session_line(const SessionEntry& entry);

// Appends one line as the audit log's lines are appended
// (append_audit_line: one write in append mode under the update lock of
// the session log itself, a torn line cut back, links refused). Returns 0
// or a DOS error; a stub drops a line it cannot write, silently.
int append_session_line(const std::string& path, const std::string& line);
int append_session_entry(const std::string& path, const SessionEntry& entry);

// Reads one line (with or without its line end). False, leaving *out
// unspecified, for a line that is not a session line: fewer than eleven
// fields, a date or time that no clock shows, a negative or non-numeric
// wait, an unknown word, a quote left open.
bool parse_session_line(std::string_view line, SessionEntry* out);

// ---------------------------------------------------------------------------
// Holder records: in the slot file, after the 10240 bytes the slot layer
// defines, one record per slot, written by the stub that takes the slot
// and cleared (tag zeroed) by whoever ends the holding: the holder when it
// writes its own line, or the sweep of its stale slot, which writes an
// ESTIMATED line from it. The sweeper reads and clears the record while it
// holds the slot's test lock, so two sweepers never write the same line,
// and a record left by an older stub's holding (none is written) is no
// record at all.
//
// Record i at kHolderAreaOffset + kHolderRecordSize * i:
//   0   4   tag "QSH1" (anything else: no record)
//   4   2   start year, 16-bit little-endian
//   6   1   month   7 1 day   8 1 hour   9 1 minute   10 1 second
//   11  1   wait: 0 RUN, 1 WAIT-RUN
//   12  4   seconds waited, 32-bit little-endian
//   16  50  user id      66 50 extra info      116 64 workstation
//   180 12  reserved (zero)
inline constexpr uint64_t kHolderAreaOffset = kSlotFileSize;
inline constexpr size_t kHolderRecordSize = 192;
inline constexpr size_t kHolderUserIdSize = 50;
inline constexpr size_t kHolderWorkstationSize = 64;
inline constexpr uint8_t kHolderTag[4] = {'Q', 'S', 'H', '1'};

inline constexpr uint64_t holder_record_offset(int slot) {
  return kHolderAreaOffset + kHolderRecordSize * static_cast<uint64_t>(slot);
}

struct HolderRecord {
  bool present = false;
  plat::DateTime start;
  bool waited_first = false;  // WAIT-RUN
  uint32_t waited = 0;
  std::string user_id;      // at most 49 characters kept
  std::string extra_info;   // the same
  std::string workstation;  // at most 63
};

void encode_holder_record(const HolderRecord& r, uint8_t out[kHolderRecordSize]);
HolderRecord decode_holder_record(const uint8_t in[kHolderRecordSize]);

// The ESTIMATED line for a holder found gone at `swept_at`.
SessionEntry swept_session(const HolderRecord& r, const plat::DateTime& swept_at);

}  // namespace metering

#endif  // QUORVA_METERING_SESSION_LOG_H_
