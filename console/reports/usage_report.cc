// usage_report.cc: loading the audit log for the usage window, and its
// printed pages.
#include "console/reports/usage_report.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "console/reports/info_report.h"
#include "console/reports/report_month.h"

namespace console {

// Reads an audit log by two routes. load_usage_text() holds the log, or its newest part, in memory
// with line ends made CR LF; index_usage_lines() and usage_line() then find rows in that text, and
// usage_report_pages() cuts and paginates it. stream_usage_lines() instead passes lines to a
// callback from a fixed-size buffer. Both treat CR LF, a lone CR and a lone LF as one line end and
// turn NUL into a blank, so they must be changed together.
std::string usage_read_error(const std::string& path) {
  return "Error reading " + path + ".";
}

std::string usage_window_text(const std::string& log) {
  std::string out;
  out.reserve(log.size() + log.size() / 32);
  for (size_t i = 0; i < log.size(); ++i) {
    char c = log[i];
    if (c == '\r') {
      // Steps over the LF of a CR LF pair, which would otherwise give a second line end.
      if (i + 1 < log.size() && log[i + 1] == '\n') ++i;
      out += "\r\n";
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c == '\0' ? ' ' : c;
    }
  }
  return out;
}

UsageText load_usage_text(const std::string& path, size_t limit) {
  UsageText u;
  plat::File f;
  plat::OpenMode mode;  // read-only, deny-none, existing
  if (plat::open_file(path, mode, &f) != 0) return u;
  int64_t length = plat::file_length(f);
  if (length < 0) length = 0;
  // A log beyond the limit: read one byte before the part shown, so that a
  // part starting right after a line end keeps its first line.
  uint64_t from = static_cast<uint64_t>(length) > limit
                      ? static_cast<uint64_t>(length) - limit - 1
                      : 0;
  // For a log of 100 bytes and a limit of 40, from is 59 and 41 bytes are wanted: the 40 to show
  // and the one before them.
  size_t want = static_cast<size_t>(static_cast<uint64_t>(length) - from);
  std::string bytes;
  try {
    bytes.resize(want);
  } catch (const std::bad_alloc&) {
    u.status = UsageStatus::kNoMemory;
    return u;
  }
  size_t got = 0;
  // A failed seek leaves got at 0, which is then reported as a short read.
  if (from == 0 || plat::seek_file(f, static_cast<int64_t>(from),
                                   plat::Whence::kBegin) >= 0) {
    long n;
    // A read may return less than asked, so it is repeated until all is there or a read gives 0 or
    // an error.
    while (got < want &&
           (n = plat::read_file(f, bytes.data() + got, want - got)) > 0) {
      got += static_cast<size_t>(n);
    }
  }
  plat::close_file(f);
  u.status = got < want ? UsageStatus::kShortRead : UsageStatus::kOk;
  bytes.resize(got);
  if (from > 0) {
    size_t lf = bytes.find('\n');
    // Drops the partial first line. If the extra byte is itself an LF, only that byte goes; if
    // there is no LF at all, everything goes and the text is empty.
    size_t drop = lf == std::string::npos ? bytes.size() : lf + 1;
    bytes.erase(0, drop);
    u.skipped = from + drop;
  }
  // The line ends' conversion needs as much again: a log too large for
  // memory twice over says so rather than ending the console.
  try {
    u.text = usage_window_text(bytes);
  } catch (const std::bad_alloc&) {
    u.status = UsageStatus::kNoMemory;
    u.skipped = 0;
  }
  return u;
}

UsageLines index_usage_lines(const std::string& text) {
  UsageLines lines;
  lines.starts.reserve(text.size() / 48 + 1);  // audit lines run 50 to 90
  const char* begin = text.data();
  const char* end = begin + text.size();
  const char* p = begin;
  while (p < end) {
    // Starts are byte offsets, valid only for this very text. A final line end adds no empty row,
    // because the loop stops at the end of the text.
    lines.starts.push_back(static_cast<size_t>(p - begin));
    const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
    const char* next = lf ? static_cast<const char*>(lf) + 1 : end;
    size_t length = static_cast<size_t>(next - p);
    // Takes off 2 for CR LF and 1 for a lone LF. The length test keeps next[-2] within the current
    // line.
    if (lf) length -= length >= 2 && next[-2] == '\r' ? 2 : 1;
    if (length > lines.widest) lines.widest = length;
    p = next;
  }
  return lines;
}

std::string_view usage_line(const std::string& text, const UsageLines& lines,
                            size_t i) {
  if (i >= lines.count()) return {};
  size_t from = lines.starts[i];
  // A line runs to the start of the next one, so its line end is still included and is removed
  // below.
  size_t to = i + 1 < lines.count() ? lines.starts[i + 1] : text.size();
  std::string_view line(text.data() + from, to - from);
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

UsageStatus stream_usage_lines(
    const std::string& path,
    const std::function<void(const std::string& text, bool first, bool last)>&
        piece) {
  plat::File f;
  plat::OpenMode mode;  // read-only, deny-none, existing
  if (plat::open_file(path, mode, &f) != 0) return UsageStatus::kNotOpened;
  int64_t length = plat::file_length(f);
  // Fixes the amount to read now, so lines appended meanwhile are left out and a growing log
  // cannot prolong the loop.
  uint64_t left = length > 0 ? static_cast<uint64_t>(length) : 0;
  constexpr size_t kChunk = size_t{1} << 20;
  std::vector<char> chunk(kChunk);
  std::string line;
  bool started = false;  // a piece of this line went out already
  // Kept across chunks, so a CR at the end of one chunk and an LF at the start of the next still
  // make one line end.
  bool after_cr = false;  // an LF now ends nothing: CR LF is one line end
  auto end_line = [&] {
    piece(line, !started, true);
    line.clear();
    started = false;
  };
  while (left > 0) {
    size_t want = left < kChunk ? static_cast<size_t>(left) : kChunk;
    long n = plat::read_file(f, chunk.data(), want);
    if (n <= 0) break;
    left -= static_cast<uint64_t>(n);
    for (long i = 0; i < n; ++i) {
      char c = chunk[static_cast<size_t>(i)];
      if (c == '\n' && after_cr) {
        after_cr = false;
        continue;
      }
      after_cr = c == '\r';
      if (c == '\r' || c == '\n') {
        end_line();
        continue;
      }
      line += c == '\0' ? ' ' : c;
      // A line of exactly kUsageLinePiece bytes goes out here with last false, and its line end
      // then sends an empty piece with last true. Callers must accept that empty final piece.
      if (line.size() >= kUsageLinePiece) {
        piece(line, !started, false);
        line.clear();
        started = true;
      }
    }
  }
  plat::close_file(f);
  // Closes a last line that has no line end; started covers one whose bytes have all gone out
  // already.
  if (!line.empty() || started) end_line();
  return left > 0 ? UsageStatus::kShortRead : UsageStatus::kOk;
}

std::vector<std::string> usage_print_lines(const std::string& text,
                                           size_t max_chars) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    // Empty lines pass through here and are kept; the cutting loop would add nothing for them. A
    // line of 200 characters with max_chars 80 gives pieces of 80, 80 and 40.
    if (max_chars == 0 || line.size() <= max_chars) {
      lines.push_back(line);
    } else {
      for (size_t i = 0; i < line.size(); i += max_chars) {
        lines.push_back(line.substr(i, max_chars));
      }
    }
    pos = end;
    // Takes one CR, then one LF, so blank lines survive: CR LF CR LF ends a line and then adds an
    // empty one.
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;
  }
  return lines;
}

std::vector<std::string> usage_report_heading(const ProgramEntry& e,
                                              const plat::DateTime& today,
                                              int page, int pages) {
  char counter[64];
  std::snprintf(counter, sizeof counter, "   Page %d of %d", page, pages);
  return {
      "QUORVA v2.00 Plus                  Usage Report                  Date:" +
          date_mm_dd_yy(today),
      "Program: " + report_subject(e) + counter,
      std::string(79, '-'),
  };
}

std::vector<ReportPage> usage_report_pages(const ProgramEntry& e,
                                           const std::string& text,
                                           const plat::DateTime& today,
                                           int line_height, int page_height,
                                           size_t max_chars) {
  PageGeometry g;
  g.line_height = line_height;
  g.page_height = page_height;
  // The page total is known only inside paginate(), so the heading is built there for each page.
  // It has three lines whatever the numbers, as paginate() needs when it measures it with page 1
  // of 1.
  return paginate(usage_print_lines(text, max_chars), g,
                  [&](int page, int pages) {
                    return usage_report_heading(e, today, page, pages);
                  });
}

}  // namespace console
