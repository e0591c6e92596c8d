// audit_log.h: the per-program audit log <n>.AUD, one text line per start
// or cancelled wait, only ever appended to.
//
// A line has seven fields:
//   MM/DD/YY,HH:MM:SS,<user id>,<extra info>,<count>,<EVENT>, <program>
// with the count written "%-3.3d" (at least three digits, never cut) and
// every line ending in CR LF on every system, e.g.
//   10/03/94,09:15:02,JSMITH,SALES,003,RUN, F:\APPS\WP.EXE
// Values are unescaped: a comma in the user id makes one more field for a
// reader. Control characters are another matter: they come from the user's
// environment, and a CR or LF would forge whole lines that the reports
// count, so the writer replaces each with a blank.
#ifndef QUORVA_METERING_AUDIT_LOG_H_
#define QUORVA_METERING_AUDIT_LOG_H_

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace metering {

enum class AuditEvent { kRun, kWaitRun, kCancel };

// The word that names the event in a line (its sixth field): "RUN",
// "WAIT-RUN" or "CANCEL", the one spelling writers and readers use.
const char* audit_event_word(AuditEvent event);

struct AuditEntry {
  plat::DateTime when;     // local date and time of the event
  std::string user_id;     // "**UNKNOWN**" when unknown
  std::string extra_info;  // the same
  int count = 0;           // slots in use (RUN, WAIT-RUN) or the Limit (+25)
  AuditEvent event = AuditEvent::kRun;
  std::string program;     // the stub's own path
};

// Replaces every control character (below 0x20, and 0x7F) with a blank.
std::string audit_safe_text(const std::string& text);

// The whole line, CR LF included. The text fields pass through
// audit_safe_text().
std::string format_audit_line(const AuditEntry& entry);

// Appends one line: clears the file's attributes to normal (a missing file
// is fine), opens it read-write, deny-none, in append mode, creating it when
// absent, and writes the line with ONE write. A link in the log directory,
// or anything but a regular file, is neither followed nor changed: the
// open fails and the line is dropped.
//
// Every write is an atomic append on this machine, so lines never overwrite
// or split each other even when the update lock (plat::kMutexByte) cannot
// be had within `lock_timeout_ms` and the line is written without it. The
// lock is still taken around the write: between workstations an append is
// only as atomic as the file server makes it, and under the lock the line's
// start is known. A write that stores only part of the line (a full disk)
// is undone under the lock by cutting the file back to where the line
// began, so the next line is never glued to a torn one; without the lock
// the file is left as the write left it, since a cut could take a line
// another appender wrote after this one.
//
// Returns 0, or a DOS error of the open (the stub drops the line silently),
// or kErrGeneralFailure for a failed or short write.
inline constexpr int kAuditLockTimeoutMs = 5000;
int append_audit_line(const std::string& path, const std::string& line,
                      int lock_timeout_ms = kAuditLockTimeoutMs);
int append_audit_entry(const std::string& path, const AuditEntry& entry);

// ---------------------------------------------------------------------------
// Reader side, for the reports.

// The date key YY * 10000 + MM * 100 + DD of a line, from characters 0-1
// (MM), 3-4 (DD) and 6-7 (YY), each taken as a digit without validation. A
// line shorter than 8 characters gives 0 (no MM/DD/YY date to read).
uint32_t audit_date_key(const std::string& line);

struct AuditLine {
  uint32_t date_key = 0;
  std::string fields[6];  // date, time, user id, extra info, count, event
  int field_count = 0;    // how many of the six were present
  int count = 0;          // field 5 read as a decimal number (0 when absent)
  std::string event;      // field 6 without its comma
  std::string rest;       // after the event word's comma: " <program>"
  bool is_start = false;  // any event word but exactly "CANCEL"
};

// Splits a line (with or without its line end) by the readers' rules: a run
// of commas is one separator, so empty fields do not count and later fields
// move forward; field 5 is read like atoi (leading blanks and tabs, a sign,
// digits); field 6 is the event word; whatever follows the comma after
// field 6 is the seventh field, commas and all. A trailing CR and/or LF is
// dropped first.
AuditLine parse_audit_line(const std::string& line);

// A start whose count exceeds the limit.
bool audit_is_violation(const AuditLine& line, int limit);

}  // namespace metering

#endif  // QUORVA_METERING_AUDIT_LOG_H_
