// formats.cc: the administration tool's output formats.
#include "console/cli/formats.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "console/model/refresh.h"
#include "console/reports/limit_report.h"
#include "console/reports/report_month.h"

namespace cli {

std::string latin1_to_utf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      // A Latin-1 byte is its own code point, so two UTF-8 bytes always suffice: the top two bits
      // go into the first, the low six into the second. 0xE9 becomes 0xC3 0xA9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  // Converted first, then escaped byte by byte. That cannot split a character, as each byte of a
  // two-byte sequence is 0x80 or above and matches none of the tests.
  for (char ch : latin1_to_utf8(text)) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string exact_number(double value) {
  char buf[64];
  // Without a format or precision, to_chars() gives the shortest text that reads back the same, at
  // most 24 characters for a double, so the buffer cannot run out. It writes no NUL, hence the
  // string built up to r.ptr. 3 comes out as "3" and leaves as "3.0", while 2.5 and 1e+22 stay as
  // they are.
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  std::string t(buf, r.ptr);
  // Always with a fraction, so that readers take it for what it is.
  if (t.find_first_of(".en") == std::string::npos) t += ".0";
  return t;
}

// Escapes less than json_string(): control characters other than the line feed pass through
// unchanged.
std::string prometheus_label(const std::string& text) {
  std::string out;
  for (char ch : latin1_to_utf8(text)) {
    if (ch == '\\' || ch == '"') {
      out += '\\';
      out += ch;
    } else if (ch == '\n') {
      out += "\\n";
    } else {
      out += ch;
    }
  }
  return out;
}

std::string terminal_text(const std::string& text) {
  std::string out = text;
  for (char& ch : out) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Each byte is replaced by exactly one, so the length stays the same. The tab is left for
    // expand_tabs(). The test needs the unsigned value, as a plain char may be negative from 0x80
    // up.
    if ((c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F)) ch = '?';
  }
  return out;
}

std::string utc_time_text(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  const std::tm* tm = std::gmtime(&t);
  // gmtime() gives null when the year does not fit its fields.
  if (tm == nullptr) return "";
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", tm);
  return buf;
}

std::vector<std::string> aligned_columns(
    const std::vector<std::vector<std::string>>& rows,
    const std::vector<bool>& right) {
  // Two passes: the widths must be known for all rows before the first line can be padded. Rows
  // may differ in length; the list of widths grows to the longest. Widths count bytes, which are
  // characters in the 8-bit texts but not in UTF-8.
  std::vector<size_t> width;
  for (const auto& row : rows) {
    if (width.size() < row.size()) width.resize(row.size(), 0);
    for (size_t i = 0; i < row.size(); ++i) {
      width[i] = std::max(width[i], row[i].size());
    }
  }
  std::vector<std::string> lines;
  lines.reserve(rows.size());
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      std::string pad(width[i] - row[i].size(), ' ');
      // Columns beyond the end of `right` are aligned to the left.
      bool to_right = i < right.size() && right[i];
      if (i > 0) line += "  ";
      // A last cell aligned to the left gets no padding, so it adds no blanks at the line's end.
      // In a column five wide, "12" becomes "   12" to the right and "12   " to the left.
      line += to_right ? pad + row[i] : row[i] + (i + 1 < row.size() ? pad : "");
    }
    lines.push_back(line);
  }
  return lines;
}

namespace {

std::string trim_right(std::string t) {
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

// One row of the main list, its nine figures by the names scripts use,
// and the users in the wait queue.
struct StatusRow {
  int number;
  std::string label, type;
  // `over` is the entry's running count, while `over_limit` is worked out by users_over_limit()
  // when the row is made.
  int limit, current, over, peak, waits, cancels, total, waiting, over_limit;
};

// Filled by position, so the order must follow the fields of StatusRow. The figures are all int,
// and two swapped ones would compile without a word. Counters keep their sign here, unlike in
// kMetrics.
StatusRow status_row(const console::ProgramEntry& e) {
  return {e.program_number,
          trim_right(console::entry_label(e)),
          trim_right(console::type_name(e.type)),
          e.limit,
          e.current_users,
          e.over_count,
          e.peak_usage,
          e.waits,
          e.cancels,
          e.total_access,
          e.waiting,
          console::users_over_limit(e)};
}

// The users over the Limit come last, after the columns scripts knew.
const char* const kStatusKeys[] = {"number",  "label", "type",    "limit",
                                   "current", "over",  "peak",    "waits",
                                   "cancels", "total", "waiting", "over_limit"};

// The order must match kStatusKeys and the header and alignment list in status_table(), which are
// joined to these cells by index alone. A new figure has to go into all of them at the same place.
std::vector<std::string> status_cells(const StatusRow& r) {
  auto n = [](int v) { return std::to_string(v); };
  return {n(r.number),  r.label,     r.type,       n(r.limit), n(r.current),
          n(r.over),    n(r.peak),   n(r.waits),   n(r.cancels), n(r.total),
          n(r.waiting), n(r.over_limit)};
}

// The Prometheus figures: the usage counters as the unsigned 16-bit words
// the stubs count in (the console shows them signed, so a busy program's
// total passes 32767 into negative numbers, which a counter must never be).
struct Metric {
  const char* name;
  const char* type;
  const char* help;
  // A plain function pointer; the lambdas in kMetrics convert to it because they capture nothing.
  int (*value)(const console::ProgramEntry&);
};

// Brings back the word behind the sign: -32768 becomes 32768 and -1 becomes 65535. After 65535 the
// word starts again at 0, which Prometheus takes for a counter reset.
int u16(int16_t v) { return static_cast<uint16_t>(v); }

const Metric kMetrics[] = {
    {"quorva_limit", "gauge",
     "Concurrent-use limit of a metered program or suite.",
     [](const console::ProgramEntry& e) { return int{e.limit}; }},
    {"quorva_current_users", "gauge",
     "Users holding a slot now (the verified count).",
     [](const console::ProgramEntry& e) { return int{e.current_users}; }},
    {"quorva_peak_users", "gauge", "Peak concurrent use since the last clear.",
     [](const console::ProgramEntry& e) { return u16(e.peak_usage); }},
    {"quorva_over_total", "counter", "Starts counted over the limit.",
     [](const console::ProgramEntry& e) { return u16(e.over_count); }},
    {"quorva_waits_total", "counter",
     "Starts after waiting and cancelled waits.",
     [](const console::ProgramEntry& e) { return u16(e.waits); }},
    {"quorva_cancels_total", "counter", "Waits given up with Esc.",
     [](const console::ProgramEntry& e) { return u16(e.cancels); }},
    {"quorva_accesses_total", "counter", "Starts that ran the program.",
     [](const console::ProgramEntry& e) { return u16(e.total_access); }},
    {"quorva_waiting_users", "gauge", "Users in the wait queue now.",
     [](const console::ProgramEntry& e) { return int{e.waiting}; }},
    {"quorva_over_limit_users", "gauge",
     "Users holding a slot beyond the limit now (it was lowered while they "
     "ran, or violations are allowed).",
     [](const console::ProgramEntry& e) { return console::users_over_limit(e); }},
};

}  // namespace

std::string queue_json(const std::vector<metering::QueueRecord>& waiting,
                       const std::string& nl) {
  std::string out = "[";
  for (size_t i = 0; i < waiting.size(); ++i) {
    const metering::QueueRecord& w = waiting[i];
    // With a line end, each object starts on a new line, indented by two blanks. Without one, a
    // single blank follows each comma, and none comes before the first object.
    out += (i ? "," : "") + (nl.empty() ? std::string(i ? " " : "") : nl + "  ") +
           "{\"position\": " + std::to_string(i + 1) +
           ", \"user_id\": " + json_string(w.user_id) +
           ", \"extra_info\": " + json_string(w.extra_info) +
           ", \"since\": " + json_string(utc_time_text(w.since)) + "}";
  }
  return out + (waiting.empty() ? "" : nl) + "]";
}

std::string status_object(const console::ProgramEntry& e) {
  std::vector<std::string> c = status_cells(status_row(e));
  std::string out = "{";
  for (size_t k = 0; k < c.size(); ++k) {
    // Cells 1 and 2 are the label and the type; the others are whole numbers and go in without
    // quotes.
    bool text = k == 1 || k == 2;
    out += std::string(k ? ", " : "") + "\"" + kStatusKeys[k] +
           "\": " + (text ? json_string(c[k]) : c[k]);
  }
  return out + "}";
}

std::string report_json(const console::ReportMonth& m,
                        const console::AuditFigures& f, int limit) {
  std::string daily;
  // All days of the period are listed, those with a peak of 0 included, so an element's index
  // gives its day.
  for (int d = 0; d < console::kReportDays; ++d) {
    daily += (d ? ", " : "") + std::to_string(f.day_peaks[d]);
  }
  return "{\"limit\": " + std::to_string(limit) +
         ", \"peak\": " + std::to_string(f.peak_usage) +
         ", \"violations\": " + std::to_string(f.violations) +
         ", \"total\": " + std::to_string(f.total_access) +
         ", \"average\": " + exact_number(f.average_peak) +
         ", \"daily\": [" + daily + "]" +
         ", \"waited\": " + std::to_string(f.waited) +
         ", \"cancelled\": " + std::to_string(f.cancelled) +
         ", \"start\": " + json_string(m.start_date) +
         ", \"end\": " + json_string(m.end_date) + "}";
}

// No line end follows the closing bracket; a caller that wants one adds it.
std::string status_json(std::span<const console::ProgramEntry> entries,
                        const std::string& nl) {
  std::string out = "[";
  for (size_t i = 0; i < entries.size(); ++i) {
    out += (i ? "," : "") + nl + "  " + status_object(entries[i]);
  }
  return out + (entries.empty() ? "" : nl) + "]";
}

std::string status_csv(std::span<const console::ProgramEntry> entries,
                       const std::string& nl) {
  std::string out;
  // An empty `out` marks the first key, which works because no key is empty.
  for (const char* k : kStatusKeys) out += std::string(out.empty() ? "" : ",") + k;
  out += nl;
  for (const console::ProgramEntry& e : entries) {
    std::vector<std::string> c = status_cells(status_row(e));
    for (size_t k = 0; k < c.size(); ++k) {
      // The texts are not passed through latin1_to_utf8() here, as they are for JSON and
      // Prometheus.
      out += (k ? "," : "") + console::csv_field(c[k]);
    }
    out += nl;
  }
  return out;
}

std::string status_prometheus(std::span<const console::ProgramEntry> entries) {
  std::string out;
  // Metrics outside, entries inside: the exposition format wants all samples of a metric together
  // under its HELP and TYPE lines. With no entries, those two lines still appear for each metric.
  // A sample reads quorva_limit{number="7",label="EDITOR"} 25.
  for (const Metric& m : kMetrics) {
    out += std::string("# HELP ") + m.name + " " + m.help + "\n";
    out += std::string("# TYPE ") + m.name + " " + m.type + "\n";
    for (const console::ProgramEntry& e : entries) {
      out += std::string(m.name) + "{number=\"" +
             std::to_string(e.program_number) + "\",label=\"" +
             prometheus_label(status_row(e).label) + "\"} " +
             std::to_string(m.value(e)) + "\n";
    }
  }
  return out;
}

std::vector<std::string> status_table(
    std::span<const console::ProgramEntry> entries) {
  std::vector<std::vector<std::string>> cells = {
      {"NUMBER", "PROGRAM", "TYPE", "LIMIT", "CURRENT", "OVER", "PEAK",
       "WAITS", "CANCELS", "TOTAL", "WAITING", "OVER-LIMIT"}};
  for (const console::ProgramEntry& e : entries) {
    StatusRow r = status_row(e);
    cells.push_back(status_cells(r));
    // Replaced before the columns are laid out, so that the widths are measured on the text that
    // is shown.
    cells.back()[1] = terminal_text(r.label);
  }
  std::vector<bool> right = {true, false, false, true, true,  true,
                             true, true,  true,  true, true, true};
  return aligned_columns(cells, right);
}

// Columns count from the start of `text`, so pass one line at a time. The width must not be 0, as
// it divides. A tab gives at least one blank, even on a stop: with width 8, a tab after "ab" fills
// up to column 8, and one already at column 8 goes on to 16.
std::string expand_tabs(const std::string& text, size_t width) {
  std::string out;
  for (char c : text) {
    if (c == '\t') {
      do {
        out += ' ';
      } while (out.size() % width != 0);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace cli
