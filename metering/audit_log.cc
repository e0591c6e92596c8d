// audit_log.cc: writing and splitting audit-log lines.
#include "metering/audit_log.h"

#include <cstdio>

namespace metering {

namespace {

// A number read the way atoi reads it, so that the logs on the shares give
// the figures their users know: leading blanks and tabs, an optional sign,
// digits up to the first other character. Saturates instead of
// overflowing.
int read_decimal(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // The guard keeps the product far inside long long: a value below 2147483647 gains at most one
    // more digit. Once past that bound, further digits are consumed but ignored. For
    // "99999999999", ten digits give 9999999999, the eleventh is skipped, and the clamp below
    // yields 2147483647.
    if (value < 0x7fffffffLL) value = value * 10 + (text[i] - '0');
  }
  if (value > 0x7fffffffLL) value = 0x7fffffffLL;
  // The clamped magnitude is at most 2147483647, so its negation also fits in an int.
  return static_cast<int>(negative ? -value : value);
}

}  // namespace

const char* audit_event_word(AuditEvent event) {
  switch (event) {
    case AuditEvent::kRun:
      return "RUN";
    case AuditEvent::kWaitRun:
      return "WAIT-RUN";
    case AuditEvent::kCancel:
      return "CANCEL";
  }
  return "RUN";
}

std::string audit_safe_text(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the test for below 0x20;
    // the cast keeps accented letters from turning into blanks.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = ' ';
  }
  return out;
}

std::string format_audit_line(const AuditEntry& e) {
  char date[32], time[32], count[32];
  // Two digits per part hold the date at eight characters (1994 becomes 94), because
  // audit_date_key() reads it by position.
  std::snprintf(date, sizeof date, "%02d/%02d/%02d", e.when.month, e.when.day,
                e.when.year % 100);
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", e.when.hour,
                e.when.minute, e.when.second);
  // The separator is part of this text, so 3 gives "003," and 1000 gives "1000,"; no comma is
  // added after it.
  std::snprintf(count, sizeof count, "%-3.3d,", e.count);
  std::string line;
  line += date;
  line += ',';
  line += time;
  line += ',';
  line += audit_safe_text(e.user_id);
  line += ',';
  line += audit_safe_text(e.extra_info);
  line += ',';
  line += count;
  line += audit_event_word(e.event);
  line += ", ";
  line += audit_safe_text(e.program);
  line += "\r\n";
  return line;
}

int append_audit_line(const std::string& path, const std::string& line,
                      int lock_timeout_ms) {
  // A missing file is fine; a link is refused here and again by the open.
  plat::set_attributes(path, plat::kAttrNormal);
  plat::File f;
  plat::OpenMode mode{
      .access = plat::Access::kReadWrite,
      .disposition = plat::Disposition::kOpenAlways,
      .append = true,
      .shared = true};
  int rc = plat::open_file(path, mode, &f);
  if (rc != 0) return rc;
  bool locked = plat::lock_range_wait(f, plat::kMutexByte, 1,
                                      lock_timeout_ms) ==
                plat::LockResult::kLocked;
  // Under the lock no other appender moves the end: the line begins there.
  int64_t start = locked ? plat::file_length(f) : -1;
  long put = plat::write_file(f, line.data(), line.size());
  bool whole = put == static_cast<long>(line.size());
  // The cut has to come before the unlock: once the lock is free, another line could follow the
  // torn one and be cut off with it.
  if (!whole && start >= 0) {
    plat::set_file_length(f, static_cast<uint64_t>(start));
  }
  if (locked) plat::unlock_range(f, plat::kMutexByte, 1);
  plat::close_file(f);
  return whole ? 0 : plat::kErrGeneralFailure;
}

int append_audit_entry(const std::string& path, const AuditEntry& entry) {
  // Waits for the lock up to the default, kAuditLockTimeoutMs.
  return append_audit_line(path, format_audit_line(entry));
}

uint32_t audit_date_key(const std::string& line) {
  if (line.size() < 8) return 0;
  auto digit = [&](size_t i) { return static_cast<int32_t>(line[i]) - '0'; };
  int32_t mm = digit(0) * 10 + digit(1);
  int32_t dd = digit(3) * 10 + digit(4);
  int32_t yy = digit(6) * 10 + digit(7);
  // 10/03/94 gives 94 * 10000 + 10 * 100 + 3 = 941003.
  return static_cast<uint32_t>(yy * 10000 + mm * 100 + dd);
}

AuditLine parse_audit_line(const std::string& raw) {
  std::string line = raw;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.pop_back();
  }
  AuditLine out;
  out.date_key = audit_date_key(line);
  size_t pos = 0;
  for (int k = 0; k < 6; ++k) {
    while (pos < line.size() && line[pos] == ',') ++pos;  // a run is one
    if (pos >= line.size()) break;
    size_t comma = line.find(',', pos);
    if (comma == std::string::npos) comma = line.size();
    out.fields[k] = line.substr(pos, comma - pos);
    out.field_count = k + 1;
    // Leaves pos on the comma that ended the field, or at the line's end; the next pass skips it,
    // and the test for the rest relies on it.
    pos = comma;
  }
  // Steps over exactly one comma, so the program keeps its leading blank and any commas of its
  // own.
  if (out.field_count == 6 && pos < line.size()) out.rest = line.substr(pos + 1);
  out.count = read_decimal(out.fields[4]);
  out.event = out.fields[5];
  // A line too short to have an event word also counts as a start.
  out.is_start = out.event != audit_event_word(AuditEvent::kCancel);
  return out;
}

bool audit_is_violation(const AuditLine& line, int limit) {
  // A count equal to the limit is within it: with a limit of 3, 003 passes and 004 is a violation.
  return line.is_start && line.count > limit;
}

}  // namespace metering
