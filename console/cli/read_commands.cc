// read_commands.cc: the commands that only read: status, users, report,
// log and export.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <span>

#include "console/reports/audit_reader.h"
#include "console/cli/formats.h"
#include "console/cli/session.h"
#include "console/model/current_users.h"
#include "console/reports/info_report.h"
#include "console/reports/limit_report.h"
#include "console/model/refresh.h"
#include "console/reports/usage_report.h"
#include "metering/audit_log.h"
#include "metering/names.h"

namespace cli {

namespace {

// Answers questions about the metered programs from the share's files, as text, JSON, CSV or
// Prometheus lines. A command checks its switches first, then open_console() fills the session's
// state, and where one program is meant find_program() turns the operand into an index into the
// program table. Status, users, report and log then make sure that their files can be reached
// before they print figures. Helpers return 0 to go on; any other value is the exit code, which
// the command passes up at once.
int one_format(Session& s, std::initializer_list<const char*> names) {
  int given = 0;
  for (const char* n : names) given += s.args.flag(n) ? 1 : 0;
  if (given > 1) return s.usage("give only one output format");
  return 0;
}

// Figures from a share that cannot be reached would read as zeros, in
// every format: a monitoring feed would quietly report no users. So such a
// share fails the command, naming what is out of reach.
int fail_unreachable(Session& s, const console::ReadFailure& failure) {
  return failure.ok() ? 0 : s.fail(failure.message());
}

}  // namespace

int cmd_status(Session& s) {
  if (int rc = one_format(s, {"json", "csv", "prometheus"})) return rc;
  if (int rc = open_console(s, false)) return rc;
  if (int rc = fail_unreachable(s, console::refresh_all(s.state))) return rc;
  std::span<const console::ProgramEntry> entries(s.state.programs.entries,
                                                 s.state.programs.count);
  if (s.args.flag("json")) {
    s.line(status_json(entries, s.host.newline));
  } else if (s.args.flag("csv")) {
    s.raw(status_csv(entries, s.host.newline));
  } else if (s.args.flag("prometheus")) {
    s.raw(status_prometheus(entries));
  } else {
    for (const std::string& l : status_table(entries)) s.line(l);
  }
  return kExitOk;
}

int cmd_users(Session& s) {
  if (int rc = open_console(s, false)) return rc;
  uint16_t index = 0;
  if (int rc = find_program(s, s.args.operands[0], &index)) return rc;
  const console::ProgramEntry& e = s.state.programs.entries[index];
  // The holders are listed only from a share whose files the refresh can
  // read: an empty list must mean nobody.
  if (int rc = fail_unreachable(
          s, console::refresh_entry(s.state.log_dir, e, s.state.slots).failure)) {
    return rc;
  }
  std::vector<std::string> users =
      console::current_users(s.state.log_dir, e, s.state.slots);
  // The console's list sorts its rows without regard to case.
  auto folded = [](const std::string& t) {
    std::string f = t;
    for (char& c : f) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return f;
  };
  std::stable_sort(users.begin(), users.end(),
                   [&](const std::string& a, const std::string& b) {
                     return folded(a) < folded(b);
                   });
  if (s.args.flag("json")) {
    std::string out = "[";
    for (size_t i = 0; i < users.size(); ++i) {
      out += (i ? ", " : "") + json_string(users[i]);
    }
    s.line(out + "]");
  } else {
    for (const std::string& u : users) s.line(terminal_text(u));
  }
  return kExitOk;
}

int cmd_queue(Session& s) {
  if (int rc = open_console(s, false)) return rc;
  uint16_t index = 0;
  if (int rc = find_program(s, s.args.operands[0], &index)) return rc;
  std::vector<metering::QueueRecord> waiting =
      console::waiting_users(s.state.log_dir, s.state.programs.entries[index],
                             s.state.slots);
  if (s.args.flag("json")) {
    s.line(queue_json(waiting, s.host.newline));
    return kExitOk;
  }
  std::vector<std::vector<std::string>> cells = {
      {"POSITION", "USER", "EXTRA INFO", "SINCE"}};
  for (size_t i = 0; i < waiting.size(); ++i) {
    cells.push_back({std::to_string(i + 1), terminal_text(waiting[i].user_id),
                     terminal_text(waiting[i].extra_info),
                     utc_time_text(waiting[i].since)});
  }
  for (const std::string& l :
       aligned_columns(cells, {true, false, false, false})) {
    s.line(l);
  }
  return kExitOk;
}

namespace {

// For the terminal table only: 12.34 shows as "12.3", while the CSV and JSON outputs keep every
// digit through exact_number().
std::string percent_3_1f(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%3.1f", v);
  return buf;
}

std::string month_text(const console::ReportMonth& m) {
  char buf[16];
  // Both parts are padded with zeros to two digits: month 3 of year 7 gives "03/07".
  std::snprintf(buf, sizeof buf, "%2.2d/%2.2d", m.month, m.year);
  return buf;
}

std::string report_csv_header() {
  // The names must stay in the order in which report_csv_line() writes its values, with the day
  // columns last.
  std::string h = "start,end,limit,peak,violations,total,average,waited,cancelled";
  for (int d = 1; d <= console::kReportDays; ++d) h += ",day" + std::to_string(d);
  return h;
}

std::string report_csv_line(const console::ReportMonth& m,
                            const console::AuditFigures& f, int limit) {
  // The dates are joined without CSV quoting, so they must not contain a comma or a quote.
  std::string l = m.start_date + "," + m.end_date + "," + std::to_string(limit) +
                  "," + std::to_string(f.peak_usage) + "," +
                  std::to_string(f.violations) + "," +
                  std::to_string(f.total_access) + "," +
                  exact_number(f.average_peak) + "," + std::to_string(f.waited) +
                  "," + std::to_string(f.cancelled);
  for (int d = 0; d < console::kReportDays; ++d) {
    // Index 0 is day 1, which matches the header's "day1".
    l += "," + std::to_string(f.day_peaks[d]);
  }
  return l;
}

// The console's report lines, their tab set at one column, then the waits.
void report_text(Session& s, const console::ProgramEntry& e,
                 const console::ReportMonth& m, const console::AuditFigures& f) {
  console::ReportTextLayout t = console::screen_report_text(e, m, f);
  std::vector<std::string> lines = t.lines;
  lines.push_back("Waited:\t" + std::to_string(f.waited));
  lines.push_back("Cancelled:\t" + std::to_string(f.cancelled));
  for (const std::string& text : lines) {
    // terminal_text() leaves tabs alone, so the search for the tab still works after it.
    std::string l = terminal_text(text);
    size_t tab = l.find('\t');
    if (tab == std::string::npos) {
      s.line(l);
    } else {
      std::string head = l.substr(0, tab);
      // Values start after 18 characters: "Waited:" has 7 and gets 11 blanks. A heading of 18 or
      // more gets a single blank, which also keeps the subtraction from wrapping. Only the first
      // tab of a line is replaced.
      s.line(head + std::string(head.size() < 18 ? 18 - head.size() : 1, ' ') +
             l.substr(tab + 1));
    }
  }
  s.line("Daily Peaks:");
  // The days are split into two blocks, from day 1 and from day 17, to keep the lines short; the
  // second block stops at kReportDays.
  for (int from : {0, 16}) {
    std::vector<std::vector<std::string>> cells(2);
    cells[0].push_back("  Day");
    cells[1].push_back("  Peak");
    for (int d = from; d < std::min(from + 16, console::kReportDays); ++d) {
      cells[0].push_back(std::to_string(d + 1));
      cells[1].push_back(std::to_string(f.day_peaks[d]));
    }
    std::vector<bool> right(cells[0].size(), true);
    // The row names stay on the left, the numbers under them on the right.
    right[0] = false;
    for (const std::string& l : aligned_columns(cells, right)) s.line(l);
  }
}

// Every entry's reports in one table: a row per program and month.
void report_all_text(Session& s, const std::vector<console::ReportMonth>& months,
                     const std::vector<uint16_t>& indices,
                     const std::vector<std::vector<console::AuditFigures>>& figures) {
  std::vector<std::vector<std::string>> cells = {
      {"PROGRAM", "MONTH", "START", "END", "LIMIT", "PEAK", "VIOLATIONS", "TOTAL",
       "AVERAGE", "WAITED", "CANCELLED"}};
  for (size_t k = 0; k < indices.size(); ++k) {
    const console::ProgramEntry& e = s.state.programs.entries[indices[k]];
    for (size_t i = 0; i < months.size(); ++i) {
      const console::AuditFigures& f = figures[k][i];
      cells.push_back({terminal_text(label_of(e)), month_text(months[i]),
                       months[i].start_date, months[i].end_date, std::to_string(e.limit),
                       std::to_string(f.peak_usage), std::to_string(f.violations),
                       std::to_string(f.total_access), percent_3_1f(f.average_peak),
                       std::to_string(f.waited), std::to_string(f.cancelled)});
    }
  }
  std::vector<bool> right = {false, false, false, false, true, true,
                             true,  true,  true,  true,  true};
  for (const std::string& l : aligned_columns(cells, right)) s.line(l);
}

}  // namespace

int cmd_report(Session& s) {
  if (int rc = one_format(s, {"json", "csv"})) return rc;
  const bool all = s.args.flag("all");
  if (all == !s.args.operands.empty()) return s.usage("report wants PROGRAM or --all");
  std::optional<std::string> month = s.args.value("month");
  std::optional<std::string> from = s.args.value("from");
  std::optional<std::string> to = s.args.value("to");
  std::vector<console::ReportMonth> months;
  if (month) {
    if (from || to) return s.usage("give --month, or --from and --to");
    std::optional<console::ReportMonth> m = parse_month_arg(*month);
    if (!m) return s.usage("--month wants MM/YY");
    months.push_back(*m);
  } else if (!from && !to) {
    // This month, as the console's month dialog proposes it.
    plat::DateTime now = plat::local_now();
    months.push_back(console::make_report_month(now.month, now.year % 100));
  } else {
    if (!from || !to) return s.usage("give --month, or --from and --to");
    std::optional<console::ReportMonth> a = parse_month_arg(*from);
    std::optional<console::ReportMonth> b = parse_month_arg(*to);
    if (!a || !b) return s.usage("--from and --to want MM/YY");
    if (b->start_key < a->start_key) return s.usage("--to is before --from");
    for (int y = a->year, mo = a->month; y * 100 + mo <= b->year * 100 + b->month;) {
      months.push_back(console::make_report_month(mo, y));
      if (++mo > 12) {
        mo = 1;
        ++y;
      }
    }
  }
  if (int rc = open_console(s, false)) return rc;
  std::vector<uint16_t> indices;
  if (all) {
    for (uint16_t i = 0; i < s.state.programs.count; ++i) indices.push_back(i);
  } else {
    uint16_t index = 0;
    if (int rc = find_program(s, s.args.operands[0], &index)) return rc;
    indices.push_back(index);
  }
  std::vector<std::string> audits;
  for (uint16_t i : indices) {
    audits.push_back(metering::audit_log_name(s.state.log_dir,
                                              s.state.programs.entries[i].program_number));
  }
  for (const std::string& audit : audits) {
    if (int rc = fail_unreachable(s, console::reach_log_file(s.state.log_dir, audit))) {
      return rc;
    }
  }
  std::vector<std::vector<console::AuditFigures>> figures;
  for (size_t k = 0; k < indices.size(); ++k) {
    figures.push_back(console::read_audit_months(
        audits[k], months, s.state.programs.entries[indices[k]].limit));
  }
  const bool range = months.size() > 1;

  if (all) {
    if (s.args.flag("json")) {
      std::string out = "[";
      bool first = true;
      for (size_t k = 0; k < indices.size(); ++k) {
        const console::ProgramEntry& e = s.state.programs.entries[indices[k]];
        for (size_t i = 0; i < months.size(); ++i) {
          std::string object = report_json(months[i], figures[k][i], e.limit);
          out += std::string(first ? "" : ",") + s.host.newline + "  {\"program\": " +
                 std::to_string(e.program_number) + ", \"label\": " +
                 json_string(label_of(e)) + ", " + object.substr(1);
          first = false;
        }
      }
      s.line(out + (first ? "" : s.host.newline) + "]");
    } else if (s.args.flag("csv")) {
      s.line("program,label," + report_csv_header());
      for (size_t k = 0; k < indices.size(); ++k) {
        const console::ProgramEntry& e = s.state.programs.entries[indices[k]];
        for (size_t i = 0; i < months.size(); ++i) {
          s.line(std::to_string(e.program_number) + "," + console::csv_field(label_of(e)) +
                 "," + report_csv_line(months[i], figures[k][i], e.limit));
        }
      }
    } else {
      report_all_text(s, months, indices, figures);
    }
    return kExitOk;
  }

  const console::ProgramEntry& e = s.state.programs.entries[indices[0]];
  const std::vector<console::AuditFigures>& fig = figures[0];
  if (s.args.flag("json")) {
    if (!range) {
      s.line(report_json(months[0], fig[0], e.limit));
    } else {
      std::string out = "[";
      for (size_t i = 0; i < months.size(); ++i) {
        out += std::string(i ? "," : "") + s.host.newline + "  " +
               report_json(months[i], fig[i], e.limit);
      }
      s.line(out + s.host.newline + "]");
    }
  } else if (s.args.flag("csv")) {
    s.line(report_csv_header());
    for (size_t i = 0; i < months.size(); ++i) {
      s.line(report_csv_line(months[i], fig[i], e.limit));
    }
  } else if (!range) {
    report_text(s, e, months[0], fig[0]);
  } else {
    s.line("Information Report for " + terminal_text(console::report_subject(e)));
    std::vector<std::vector<std::string>> cells = {
        {"MONTH", "START", "END", "LIMIT", "PEAK", "VIOLATIONS", "TOTAL",
         "AVERAGE", "WAITED", "CANCELLED"}};
    for (size_t i = 0; i < months.size(); ++i) {
      const console::AuditFigures& f = fig[i];
      cells.push_back({month_text(months[i]), months[i].start_date,
                       months[i].end_date, std::to_string(e.limit),
                       std::to_string(f.peak_usage), std::to_string(f.violations),
                       std::to_string(f.total_access), percent_3_1f(f.average_peak),
                       std::to_string(f.waited), std::to_string(f.cancelled)});
    }
    std::vector<bool> right = {false, false, false, true, true,
                               true,  true,  true,  true, true};
    for (const std::string& l : aligned_columns(cells, right)) s.line(l);
  }
  return kExitOk;
}

namespace {

std::string upper_text(std::string t) {
  for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return t;
}

// What `log` keeps: the lines of a day range, a user and some events.
struct LogFilter {
  std::optional<uint32_t> since, until;
  std::optional<std::string> user;  // upper case
  std::vector<std::string> events;  // empty: any
  bool any() const { return since || until || user || !events.empty(); }
  bool keeps(const std::string& text, const metering::AuditLine& a) const {
    if (!any()) return true;
    if (!console::audit_line_dated(text)) return false;
    if (since && a.date_key < *since) return false;
    if (until && a.date_key > *until) return false;
    if (user && upper_text(a.fields[2]) != *user) return false;
    if (!events.empty() &&
        std::find(events.begin(), events.end(), a.event) == events.end()) {
      return false;
    }
    return true;
  }
};

const char* const kLogKeys[] = {"date", "time", "user_id", "extra_info",
                                "count", "event", "program"};

std::vector<std::string> log_cells(const metering::AuditLine& a) {
  std::string program = a.rest;
  if (!program.empty() && program[0] == ' ') program.erase(0, 1);
  return {a.fields[0], a.fields[1], a.fields[2], a.fields[3],
          std::to_string(a.count), a.event, program};
}

}  // namespace

int cmd_log(Session& s) {
  if (int rc = one_format(s, {"json", "csv"})) return rc;
  LogFilter filter;
  for (const char* name : {"since", "until"}) {
    if (std::optional<std::string> v = s.args.value(name)) {
      std::optional<uint32_t> key = parse_date_arg(*v);
      if (!key) return s.usage(std::string("--") + name + " wants MM/DD/YY");
      (std::string(name) == "since" ? filter.since : filter.until) = key;
    }
  }
  if (filter.since && filter.until && *filter.until < *filter.since) {
    return s.usage("--until is before --since");
  }
  if (std::optional<std::string> v = s.args.value("user")) filter.user = upper_text(*v);
  if (std::optional<std::string> v = s.args.value("event")) {
    const std::vector<std::string> words = {"RUN", "WAIT-RUN", "CANCEL", "OVER", "WAIT-OVER"};
    std::string list = upper_text(*v) + ",";
    for (size_t at = 0, comma; (comma = list.find(',', at)) != std::string::npos;
         at = comma + 1) {
      std::string w = list.substr(at, comma - at);
      if (std::find(words.begin(), words.end(), w) == words.end()) {
        return s.usage("--event wants RUN, WAIT-RUN, CANCEL, OVER or WAIT-OVER");
      }
      filter.events.push_back(w);
    }
  }
  const bool json = s.args.flag("json"), csv = s.args.flag("csv");
  if (int rc = open_console(s, false)) return rc;
  uint16_t index = 0;
  if (int rc = find_program(s, s.args.operands[0], &index)) return rc;
  const console::ProgramEntry& e = s.state.programs.entries[index];
  std::string path = metering::audit_log_name(s.state.log_dir, e.program_number);
  if (int rc = fail_unreachable(s, console::reach_log_file(s.state.log_dir, path))) {
    return rc;
  }
  // Streamed: the log may be larger than memory. A line is judged by its
  // first kAuditLineKeep bytes, as the reports read it.
  std::string out;
  if (json) out = "[";
  if (csv) {
    for (const char* k : kLogKeys) out += std::string(out.empty() ? "" : ",") + k;
    out += s.host.newline;
  }
  bool shown = false, first_object = true;
  console::UsageStatus status = console::stream_usage_lines(
      path, [&](const std::string& text, bool first, bool last) {
        if (first) {
          std::string head = text.substr(0, console::kAuditLineKeep);
          metering::AuditLine a = metering::parse_audit_line(head);
          shown = filter.keeps(head, a);
          if (shown && (json || csv)) {
            shown = false;  // the fields say it all; the rest of the line is not shown
            if (!console::audit_line_dated(head)) return;
            std::vector<std::string> cells = log_cells(a);
            if (json) {
              std::string o;
              for (size_t k = 0; k < cells.size(); ++k) {
                o += std::string(k ? ", " : "{") + "\"" + kLogKeys[k] + "\": " +
                     (k == 4 ? cells[k] : json_string(cells[k]));
              }
              out += std::string(first_object ? "" : ",") + s.host.newline + "  " + o + "}";
              first_object = false;
            } else {
              for (size_t k = 0; k < cells.size(); ++k) {
                out += (k ? "," : "") + console::csv_field(cells[k]);
              }
              out += s.host.newline;
            }
          }
        }
        if (shown) {
          out += terminal_text(text);
          if (last) out += s.host.newline;
        }
        if (out.size() >= (1u << 16)) {
          s.raw(out);
          out.clear();
        }
      });
  if (json) out += (first_object ? "" : s.host.newline) + "]" + s.host.newline;
  s.raw(out);
  if (status == console::UsageStatus::kShortRead) {
    return s.fail(console::usage_read_error(path));
  }
  return kExitOk;
}

int cmd_export(Session& s) {
  if (int rc = open_console(s, false)) return rc;
  // The console's export: the figures of its list, zeros where nothing
  // could be read.
  console::refresh_all(s.state);
  const console::ProgramTable& t = s.state.programs;
  std::vector<std::string> lines = console::export_lines(
      std::span<const console::ProgramEntry>(t.entries, t.count));
  if (s.args.operands.empty()) {
    // The same bytes as the console's file: every line ends in CR LF.
    std::string out;
    for (const std::string& l : lines) out += l + "\r\n";
    s.raw(out);
    return kExitOk;
  }
  const std::string& file = s.args.operands[0];
  int rc = console::write_export(file, lines);
  if (rc != 0) {
    return s.fail("cannot write " + file + " (" + plat::dos_error_text(rc) + ")");
  }
  return kExitOk;
}

}  // namespace cli
