// audit_reader.cc: scanning an audit log for the information report.
#include "console/reports/audit_reader.h"

#include <algorithm>
#include <vector>

#include "metering/audit_log.h"

namespace console {

namespace {

// Turns an audit log into one month's figures, or those of several months in a single pass.
// read_log() passes raw blocks to feed_lines(), which joins pieces into lines; each complete line
// is dated, matched to a period and added up by count_line(). A scan runs begin, then feed as
// often as needed, then finish, which takes an unterminated last line and computes the average.
// The partial line is kept in the scan between feeds, so block borders do not affect the result.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Counts one line of the scan's period (its date key already known to lie
// within the 31 days from the start).
void count_line(AuditScan* scan, const std::string& line, uint32_t key) {
  metering::AuditLine a = metering::parse_audit_line(line);
  AuditFigures& f = scan->figures;
  // The offset from the start key is the array index, which is why callers must pass in_period()
  // first: the start key itself gives index 0 and the last accepted key gives 30.
  int32_t& day = f.day_peaks[key - scan->month.start_key];
  day = std::max<int32_t>(day, a.count);
  // Uses the day's peak after this line was applied, so the scale starts at the limit and grows
  // only when a day goes above it.
  f.graph_scale = std::max(f.graph_scale, day);
  f.peak_usage = std::max(f.peak_usage, day);
  // A line that is no start still raised the day's peak above, but it adds no access and no
  // violation.
  if (a.is_start) {
    ++f.total_access;
    if (metering::audit_is_violation(a, scan->limit)) ++f.violations;
  }
  using metering::AuditEvent;
  if (a.event == metering::audit_event_word(AuditEvent::kWaitRun)) ++f.waited;
  if (a.event == metering::audit_event_word(AuditEvent::kCancel)) ++f.cancelled;
}

bool in_period(const AuditScan& scan, uint32_t key) {
  uint32_t start = scan.month.start_key;
  // The lower bound is tested too because the keys are unsigned: an earlier date would wrap to a
  // huge index in count_line(). A month whose matches_dates is false accepts no line.
  return scan.month.matches_dates && key >= start &&
         key <= start + (kReportDays - 1);
}

void take_line(AuditScan* scan) {
  const std::string& line = scan->line;
  // The shape is checked before the key is computed, so audit_date_key() gets only lines with
  // digits and slashes in place.
  if (!audit_line_dated(line)) return;
  uint32_t key = metering::audit_date_key(line);
  if (in_period(*scan, key)) count_line(scan, line, key);
}

// The months never overlap (a month's 31 days end before the next month's
// first), so a line belongs to at most the last month starting on or
// before its date.
void take_months_line(AuditMonthsScan* scan) {
  const std::string& line = scan->line;
  if (scan->months.empty() || !audit_line_dated(line)) return;
  uint32_t key = metering::audit_date_key(line);
  // Finds the first month starting after the key; the one before it is the candidate. With start
  // keys 100, 200 and 300, key 215 stops at 300 and steps back to 200. This needs the months in
  // ascending order.
  auto after = std::upper_bound(
      scan->months.begin(), scan->months.end(), key,
      [](uint32_t k, const AuditScan& m) { return k < m.month.start_key; });
  // The date lies before the first month, so there is no element to step back to.
  if (after == scan->months.begin()) return;
  AuditScan& m = *(after - 1);
  // The candidate may have ended already: with start key 200 its last day is 230, so key 231 is
  // dropped.
  if (in_period(m, key)) count_line(&m, line, key);
}

// Splits the bytes into lines (kept to their first kAuditLineKeep bytes in
// *line) and hands each complete one to `take`.
template <typename Take>
void feed_lines(std::string* line, const char* data, size_t size, Take take) {
  const char* end = data + size;
  while (data < end) {
    const char* lf = std::find(data, end, '\n');
    // Cannot wrap, since the line never grows beyond kAuditLineKeep: with 4090 bytes held, room is
    // 6, and the rest of a longer line is skipped up to its line feed.
    size_t room = kAuditLineKeep - line->size();
    line->append(data, std::min(room, static_cast<size_t>(lf - data)));
    // The block ended inside a line; what was kept stays in *line and the next call continues it.
    if (lf == end) return;
    // The callback reads the same string, so it must run before the clear.
    take();
    line->clear();
    data = lf + 1;
  }
}

void finish_figures(AuditFigures* f) {
  double sum = 0;
  for (int32_t p : f->day_peaks) sum += p;
  // Days without lines count as 0: peaks of 3 and 5 on two days give 8 / 31, about 0.26.
  f->average_peak = sum / kReportDays;
}

// Reads the whole log into `feed`; false when it cannot be opened.
template <typename Feed>
bool read_log(const std::string& path, Feed feed) {
  plat::File f;
  plat::OpenMode mode;  // read-only, deny-none, existing
  if (plat::open_file(path, mode, &f) != 0) return false;
  std::vector<char> buf(1 << 16);
  long n;
  // Both the end of the file (0) and a read error (negative) end the loop, and the file is closed
  // either way.
  while ((n = plat::read_file(f, buf.data(), buf.size())) > 0) {
    feed(buf.data(), static_cast<size_t>(n));
  }
  plat::close_file(f);
  return true;
}

// Where a dated line lies against the scan's month, counting it when it
// lies within.
enum class LineAge { kUndated, kBefore, kWithinOrAfter };

LineAge count_by_age(AuditScan* scan, const std::string& line) {
  if (!audit_line_dated(line)) return LineAge::kUndated;
  uint32_t key = metering::audit_date_key(line);
  if (in_period(*scan, key)) {
    count_line(scan, line, key);
    return LineAge::kWithinOrAfter;
  }
  return key < scan->month.start_key ? LineAge::kBefore
                                     : LineAge::kWithinOrAfter;
}

// `head` followed by the first bytes of `rest`, kAuditLineKeep at most: the
// part of a line the scans look at, put together from its pieces when
// reading backwards.
std::string line_head(const char* head, size_t size, const std::string& rest) {
  std::string line(head, std::min(size, kAuditLineKeep));
  if (line.size() < kAuditLineKeep) {
    line.append(rest, 0, kAuditLineKeep - line.size());
  }
  return line;
}

// Reads tail->scan afresh from the end of `f` (of `length` bytes) back to
// the month's start: the line after the last line feed becomes the scan's
// open line, every complete line is counted. False on a read error.
template <typename Read>
bool scan_back(AuditTail* tail, uint64_t length, std::vector<char>& buf,
               Read read) {
  AuditScan& scan = tail->scan;
  std::string carry;  // the head of the line whose start is not read yet
  bool open = true;   // that line is the one after the last line feed
  int before = 0;     // dated lines before the month in a row
  auto close_line = [&](std::string line) {
    if (open) {
      scan.line = std::move(line);
      open = false;
      return false;
    }
    switch (count_by_age(&scan, line)) {
      case LineAge::kBefore: return ++before >= kAuditOlderRun;
      case LineAge::kWithinOrAfter: before = 0; break;
      case LineAge::kUndated: break;
    }
    return false;
  };
  uint64_t pos = length;
  while (pos > 0) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), pos));
    pos -= n;
    if (read(pos, n) != static_cast<long>(n)) return false;
    size_t right = n;  // buf[right] is the line feed after the current line
    for (size_t i = n; i-- > 0;) {
      if (buf[i] != '\n') continue;
      std::string line = line_head(buf.data() + i + 1, right - i - 1, carry);
      carry.clear();
      right = i;
      if (close_line(std::move(line))) return true;
    }
    carry = line_head(buf.data(), right, carry);
  }
  close_line(std::move(carry));  // the file's first line
  return true;
}

}  // namespace

AuditFigures read_audit_tail(AuditTail* tail, const std::string& path,
                             const ReportMonth& month, int16_t limit) {
  tail->bytes_read = 0;
  AuditScan fresh;
  audit_scan_begin(&fresh, month, limit);
  plat::File f;
  plat::OpenMode mode;  // read-only, deny-none, existing
  mode.no_follow = true;
  if (plat::open_file(path, mode, &f) != 0) {
    tail->kept = false;
    return audit_scan_finish(&fresh);  // log_opened false
  }
  plat::FileId id;
  bool have_id = plat::file_id(f, &id) == 0;
  int64_t size = plat::file_length(f);
  uint64_t length = size > 0 ? static_cast<uint64_t>(size) : 0;
  std::vector<char> buf(std::max<size_t>(tail->piece, 1));
  char check[kAuditTailCheck];
  auto read_into = [&](char* into, uint64_t at, size_t n) {
    long got = plat::read_at(f, at, into, n);
    if (got > 0) tail->bytes_read += static_cast<uint64_t>(got);
    return got;
  };
  auto read = [&](uint64_t at, size_t n) { return read_into(buf.data(), at, n); };
  bool resume = tail->kept && have_id && size >= 0 && tail->id == id &&
                tail->month == month.month && tail->year == month.year &&
                tail->limit == limit;
  if (resume && !tail->last.empty()) {
    size_t n = tail->last.size();
    resume = read_into(check, tail->end - n, n) == static_cast<long>(n) &&
             std::equal(tail->last.begin(), tail->last.end(), check);
  }
  bool ok = size >= 0;
  if (!resume) {
    tail->scan = fresh;
    // A month that matches no date counts nothing: nothing to read.
    if (ok && month.matches_dates) ok = scan_back(tail, length, buf, read);
    tail->end = length;
  }
  while (ok && tail->end < length) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), length - tail->end));
    long got = read(tail->end, n);
    if (got <= 0) break;  // cut meanwhile: the rest next time
    audit_scan_feed(&tail->scan, buf.data(), static_cast<size_t>(got));
    tail->end += static_cast<uint64_t>(got);
  }
  size_t n = static_cast<size_t>(std::min<uint64_t>(kAuditTailCheck, tail->end));
  ok = ok && (n == 0 || read_into(check, tail->end - n, n) == static_cast<long>(n));
  tail->last.assign(check, ok ? n : 0);
  plat::close_file(f);
  tail->kept = ok && have_id;
  tail->id = id;
  tail->month = month.month;
  tail->year = month.year;
  tail->limit = limit;
  AuditScan done = tail->scan;
  AuditFigures figures = audit_scan_finish(&done);
  figures.log_opened = true;
  return figures;
}

bool audit_line_dated(const std::string& line) {
  // The length is tested first, so the fixed positions up to 7 exist when they are read.
  if (line.size() < 8 || line[2] != '/' || line[5] != '/') return false;
  for (size_t i : {0, 1, 3, 4, 6, 7}) {
    if (!is_digit(line[i])) return false;
  }
  return true;
}

void audit_scan_begin(AuditScan* scan, const ReportMonth& month,
                      int16_t limit) {
  scan->month = month;
  scan->limit = limit;
  scan->figures = AuditFigures();
  // At least 1 even for a limit of 0 or less, so the scale is always positive.
  scan->figures.graph_scale = limit < 1 ? 1 : limit;
  scan->line.clear();
}

void audit_scan_feed(AuditScan* scan, const char* data, size_t size) {
  feed_lines(&scan->line, data, size, [scan] { take_line(scan); });
}

AuditFigures audit_scan_finish(AuditScan* scan) {
  // A line still held here had no line feed; without this step the newest entry of such a log
  // would be lost.
  if (!scan->line.empty()) take_line(scan);
  scan->line.clear();
  finish_figures(&scan->figures);
  return scan->figures;
}

AuditFigures audit_figures_of_text(const std::string& text,
                                   const ReportMonth& month, int16_t limit) {
  AuditScan scan;
  audit_scan_begin(&scan, month, limit);
  audit_scan_feed(&scan, text.data(), text.size());
  AuditFigures f = audit_scan_finish(&scan);
  f.log_opened = true;
  return f;
}

AuditFigures read_audit_figures(const std::string& path,
                                const ReportMonth& month, int16_t limit) {
  AuditScan scan;
  audit_scan_begin(&scan, month, limit);
  bool opened = read_log(path, [&](const char* data, size_t size) {
    audit_scan_feed(&scan, data, size);
  });
  // Runs also when the open failed, so the caller gets complete starting figures and tells the
  // cases apart by log_opened.
  AuditFigures figures = audit_scan_finish(&scan);
  figures.log_opened = opened;
  return figures;
}

void audit_months_begin(AuditMonthsScan* scan,
                        const std::vector<ReportMonth>& months, int16_t limit) {
  scan->months.assign(months.size(), AuditScan());
  for (size_t i = 0; i < months.size(); ++i) {
    // Each month gets its own figures and scale, but its own line buffer stays empty: the pass
    // collects text in the shared scan->line.
    audit_scan_begin(&scan->months[i], months[i], limit);
  }
  scan->line.clear();
}

void audit_months_feed(AuditMonthsScan* scan, const char* data, size_t size) {
  feed_lines(&scan->line, data, size, [scan] { take_months_line(scan); });
}

std::vector<AuditFigures> audit_months_finish(AuditMonthsScan* scan) {
  // The last line must be counted before the averages are computed below.
  if (!scan->line.empty()) take_months_line(scan);
  scan->line.clear();
  std::vector<AuditFigures> out;
  out.reserve(scan->months.size());
  for (AuditScan& m : scan->months) {
    finish_figures(&m.figures);
    // Results keep the order of the months passed in, so callers can match them by index.
    out.push_back(m.figures);
  }
  return out;
}

std::vector<AuditFigures> audit_months_of_text(
    const std::string& text, const std::vector<ReportMonth>& months,
    int16_t limit) {
  AuditMonthsScan scan;
  audit_months_begin(&scan, months, limit);
  audit_months_feed(&scan, text.data(), text.size());
  std::vector<AuditFigures> out = audit_months_finish(&scan);
  for (AuditFigures& f : out) f.log_opened = true;
  return out;
}

std::vector<AuditFigures> read_audit_months(
    const std::string& path, const std::vector<ReportMonth>& months,
    int16_t limit) {
  AuditMonthsScan scan;
  audit_months_begin(&scan, months, limit);
  bool opened = read_log(path, [&](const char* data, size_t size) {
    audit_months_feed(&scan, data, size);
  });
  std::vector<AuditFigures> out = audit_months_finish(&scan);
  for (AuditFigures& f : out) f.log_opened = opened;
  return out;
}

}  // namespace console
