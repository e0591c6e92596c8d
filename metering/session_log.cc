// session_log.cc: writing and reading session lines, and holder records.
#include "metering/session_log.h"

#include <cstdio>
#include <vector>

#include "metering/audit_log.h"
#include "metering/record_fields.h"

namespace metering {

namespace {

// Least number of fields parse_session_line accepts, which makes its indexes f[0] to f[10] valid.
// split_csv stops one field past it, so a longer line is not split to its end.
constexpr int kSessionFields = 11;

// The result already holds one comma, so each call fills two CSV fields: a start of 3 October
// 1994, 09:15:02 gives 10/03/94,09:15:02.
std::string date_text(const plat::DateTime& t) {
  char buf[48];
  // The second modulo keeps the year at two digits even for a negative value: 1994 gives 94, 2003
  // gives 03, and -1 gives 99 rather than a minus sign that parse_date_time would refuse.
  std::snprintf(buf, sizeof buf, "%02d/%02d/%02d,%02d:%02d:%02d", t.month,
                t.day, ((t.year % 100) + 100) % 100, t.hour, t.minute,
                t.second);
  return buf;
}

bool two_digits(std::string_view s, size_t at, int* out) {
  // Checked before the characters are read, so a short field fails instead of being indexed past
  // its end.
  if (at + 2 > s.size()) return false;
  char a = s[at], b = s[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return false;
  *out = (a - '0') * 10 + (b - '0');
  return true;
}

// MM/DD/YY and HH:MM:SS as the audit log writes them. The year comes back
// as its two digits; which century they mean is the reader's business.
bool parse_date_time(std::string_view date, std::string_view time,
                     plat::DateTime* t) {
  // The fixed length and separators leave exactly the digit pairs at 0, 3 and 6 for two_digits to
  // check.
  if (date.size() != 8 || date[2] != '/' || date[5] != '/') return false;
  if (time.size() != 8 || time[2] != ':' || time[5] != ':') return false;
  if (!two_digits(date, 0, &t->month) || !two_digits(date, 3, &t->day) ||
      !two_digits(date, 6, &t->year) || !two_digits(time, 0, &t->hour) ||
      !two_digits(time, 3, &t->minute) || !two_digits(time, 6, &t->second)) {
    return false;
  }
  // two_digits cannot yield a negative number, so only month and day, where 00 is possible but
  // invalid, need a lower bound.
  return t->month >= 1 && t->month <= 12 && t->day >= 1 && t->day <= 31 &&
         t->hour <= 23 && t->minute <= 59 && t->second <= 59;
}

// A decimal number of at most 18 digits; `empty_ok` lets "" through as -1.
bool parse_count(std::string_view s, int64_t* out, bool empty_ok) {
  if (s.empty()) {
    *out = -1;
    return empty_ok;
  }
  // The largest 18-digit value, 999999999999999999, fits in int64_t, so the loop below needs no
  // overflow check.
  if (s.size() > 18) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

// Splits a CSV line into its fields (RFC 4180 quoting, no line breaks
// within a field); false for a quote left open or text after a closing
// quote.
bool split_csv(std::string_view line, std::vector<std::string>* fields) {
  size_t count = 0;
  size_t i = 0;
  while (true) {
    // Strings from an earlier call are reused with their capacity; a new one is added only when
    // this line has more fields than the vector holds.
    if (fields->size() <= count) fields->emplace_back();
    std::string& field = (*fields)[count];
    field.clear();
    if (i < line.size() && line[i] == '"') {
      ++i;
      while (true) {
        if (i >= line.size()) return false;
        if (line[i] == '"') {
          // A doubled quote stands for one quote and the field goes on: "a""b" yields a"b. A
          // single quote closes the field.
          if (i + 1 < line.size() && line[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += line[i++];
      }
      if (i < line.size() && line[i] != ',') return false;
    } else {
      // An unquoted field runs to the next comma or the end; a quote inside it is kept as an
      // ordinary character.
      size_t comma = line.find(',', i);
      if (comma == std::string_view::npos) comma = line.size();
      field.assign(line.substr(i, comma - i));
      i = comma;
    }
    ++count;
    if (count > static_cast<size_t>(kSessionFields) || i >= line.size()) {
      // Drops the fields left over from a longer earlier line, so that size() is the number found
      // in this one.
      fields->resize(count);
      return true;
    }
    // After a trailing comma i equals line.size(), and the next round adds one empty field before
    // it stops.
    ++i;  // the comma
  }
}

}  // namespace

const char* session_wait_word(SessionWait wait) {
  switch (wait) {
    case SessionWait::kNone:
      return "RUN";
    case SessionWait::kGotSlot:
      return "WAIT-RUN";
    case SessionWait::kCancel:
      return "CANCEL";
    case SessionWait::kTimeout:
      return "TIMEOUT";
  }
  // Reached only by a value outside the enumerators.
  return "RUN";
}

const char* session_end_word(SessionEnd end) {
  return end == SessionEnd::kEstimated ? "ESTIMATED" : "EXACT";
}

std::string session_text_field(const std::string& text) {
  // The text is made safe before the test for quoting, so the test sees what will be stored. For
  // example a,"b becomes "a,""b".
  std::string safe = audit_safe_text(text);
  if (safe.find_first_of(",\"") == std::string::npos) return safe;
  std::string quoted = "\"";
  for (char c : safe) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// The order here must match the indexes in parse_session_line: the two dates fill fields 0 to 3,
// so the user id is field 4 and the end word field 10.
std::string format_session_line(const SessionEntry& e) {
  std::string line = date_text(e.start);
  line += ',';
  line += date_text(e.end);
  line += ',';
  line += session_text_field(e.user_id);
  line += ',';
  line += session_text_field(e.extra_info);
  line += ',';
  line += session_text_field(e.workstation);
  line += ',';
  // A negative wait is written as 0, because parse_count takes digits only and would refuse the
  // line.
  line += std::to_string(e.waited < 0 ? 0 : e.waited);
  line += ',';
  line += session_wait_word(e.wait);
  line += ',';
  // A negative status leaves the field empty, which parse_session_line reads back as -1, the value
  // of kSessionExitUnknown.
  if (e.exit_status >= 0) line += std::to_string(e.exit_status);
  line += ',';
  line += session_end_word(e.end_kind);
  line += "\r\n";
  return line;
}

int append_session_line(const std::string& path, const std::string& line) {
  return append_audit_line(path, line);
}

int append_session_entry(const std::string& path, const SessionEntry& entry) {
  return append_session_line(path, format_session_line(entry));
}

bool parse_session_line(std::string_view line, SessionEntry* out) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  // Reused from line to line: a reader splits millions of them.
  thread_local std::vector<std::string> f;
  if (!split_csv(line, &f) || f.size() < static_cast<size_t>(kSessionFields)) {
    return false;
  }
  // The years stored in *out are the two digits only: a line written for 1994 comes back with year
  // 94.
  if (!parse_date_time(f[0], f[1], &out->start) ||
      !parse_date_time(f[2], f[3], &out->end)) {
    return false;
  }
  out->user_id = f[4];
  out->extra_info = f[5];
  out->workstation = f[6];
  int64_t waited = 0, status = 0;
  // The wait must be present, while an empty exit status is accepted as -1. The upper limit on the
  // status keeps the cast to int below from losing bits.
  if (!parse_count(f[7], &waited, false)) return false;
  if (!parse_count(f[9], &status, true) || status > 0x7fffffff) return false;
  out->waited = waited;
  out->exit_status = static_cast<int>(status);
  bool known = false;
  // Compares with the words the writer uses, so reading and writing share one spelling.
  for (SessionWait w : {SessionWait::kNone, SessionWait::kGotSlot,
                        SessionWait::kCancel, SessionWait::kTimeout}) {
    if (f[8] == session_wait_word(w)) {
      out->wait = w;
      known = true;
    }
  }
  if (!known) return false;
  if (f[10] == session_end_word(SessionEnd::kExact)) {
    out->end_kind = SessionEnd::kExact;
  } else if (f[10] == session_end_word(SessionEnd::kEstimated)) {
    out->end_kind = SessionEnd::kEstimated;
  } else {
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Holder records.

namespace {

constexpr size_t kHolderStartOffset = 4;
constexpr size_t kHolderWaitOffset = 11;
constexpr size_t kHolderWaitedOffset = 12;
constexpr size_t kHolderUserIdOffset = 16;
constexpr size_t kHolderExtraInfoOffset = kHolderUserIdOffset + kHolderUserIdSize;
constexpr size_t kHolderWorkstationOffset =
    kHolderExtraInfoOffset + kHolderUserIdSize;
static_assert(kHolderWorkstationOffset == 116);
// The 12 reserved bytes close the record: 116 + 64 + 12 = 192.
static_assert(kHolderWorkstationOffset + kHolderWorkstationSize + 12 ==
              kHolderRecordSize);

void put_u32(uint8_t* p, uint32_t v) {
  // Lowest byte first whatever the host's byte order: 300 is stored as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get_u32(const uint8_t* p) {
  uint32_t v = 0;
  // The cast comes before the shift so that a high byte of 80 hex or more is not shifted into the
  // sign bit of an int.
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

// A value that does not fit a byte becomes 0 instead of wrapping: 300 would otherwise be stored as
// 44.
uint8_t clock_byte(int v) { return static_cast<uint8_t>(v < 0 || v > 255 ? 0 : v); }

}  // namespace

void encode_holder_record(const HolderRecord& r, uint8_t out[kHolderRecordSize]) {
  // Zeroing first also clears the reserved bytes, and makes an absent record 192 zero bytes, which
  // decode_holder_record reports as not present.
  for (size_t i = 0; i < kHolderRecordSize; ++i) out[i] = 0;
  if (!r.present) return;
  for (size_t i = 0; i < 4; ++i) out[i] = kHolderTag[i];
  encode_u16(out + kHolderStartOffset, static_cast<uint16_t>(r.start.year));
  out[6] = clock_byte(r.start.month);
  out[7] = clock_byte(r.start.day);
  out[8] = clock_byte(r.start.hour);
  out[9] = clock_byte(r.start.minute);
  out[10] = clock_byte(r.start.second);
  out[kHolderWaitOffset] = r.waited_first ? 1 : 0;
  put_u32(out + kHolderWaitedOffset, r.waited);
  encode_text(out + kHolderUserIdOffset, kHolderUserIdSize, r.user_id);
  encode_text(out + kHolderExtraInfoOffset, kHolderUserIdSize, r.extra_info);
  encode_text(out + kHolderWorkstationOffset, kHolderWorkstationSize,
              r.workstation);
}

HolderRecord decode_holder_record(const uint8_t in[kHolderRecordSize]) {
  HolderRecord r;
  for (size_t i = 0; i < 4; ++i) {
    // Without the full tag the other bytes are not looked at, and the caller gets a default record
    // with present false.
    if (in[i] != kHolderTag[i]) return r;
  }
  r.present = true;
  r.start.year = decode_u16(in + kHolderStartOffset);
  r.start.month = in[6];
  r.start.day = in[7];
  r.start.hour = in[8];
  r.start.minute = in[9];
  r.start.second = in[10];
  r.waited_first = in[kHolderWaitOffset] != 0;
  r.waited = get_u32(in + kHolderWaitedOffset);
  r.user_id = decode_text(in + kHolderUserIdOffset, kHolderUserIdSize);
  r.extra_info = decode_text(in + kHolderExtraInfoOffset, kHolderUserIdSize);
  r.workstation = decode_text(in + kHolderWorkstationOffset, kHolderWorkstationSize);
  return r;
}

SessionEntry swept_session(const HolderRecord& r, const plat::DateTime& swept_at) {
  SessionEntry e;
  e.start = r.start;
  e.end = swept_at;
  e.user_id = r.user_id;
  e.extra_info = r.extra_info;
  e.workstation = r.workstation;
  e.waited = r.waited;
  e.wait = r.waited_first ? SessionWait::kGotSlot : SessionWait::kNone;
  // The record carries no exit status, so the line's field stays empty.
  e.exit_status = kSessionExitUnknown;
  e.end_kind = SessionEnd::kEstimated;
  return e;
}

}  // namespace metering
