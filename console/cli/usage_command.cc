// usage_command.cc: `usage`, how much programs were used and what another
// Limit would have made their users wait, from their session logs.
#include <cctype>
#include <cstdio>

#include "console/cli/formats.h"
#include "console/cli/session.h"
#include "console/cli/usage_format.h"
#include "console/model/refresh.h"
#include "console/reports/session_usage.h"
#include "metering/names.h"

namespace cli {

namespace {

// Reports the use of one program or of the whole table from session logs, as text, JSON or CSV.
// The options become one UsageQuery before the console is opened; the chosen programs then become
// table indices and matching log paths. The logs are checked for reachability before the first
// output, and after that each program is read and printed in turn. The query is shared by the
// readings, with only its limit replaced for each program.
constexpr int64_t kDay = 86400;

// A range that runs past the end gives false instead of reading beyond the text, so callers need
// no length check of their own for it.
bool digits(const std::string& t, size_t from, size_t count) {
  if (from + count > t.size()) return false;
  for (size_t i = from; i < from + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
  }
  return true;
}

}  // namespace

// Takes YYYY-MM-DD, MM/DD/YY or MM/DD/YYYY with every leading zero present, so "3/7/24" is
// refused. Gives nullopt for another shape or for a date that does not exist between 1900 and
// 2099.
std::optional<int64_t> parse_day_arg(const std::string& t) {
  int y = 0, m = 0, d = 0;
  if (t.size() == 10 && t[4] == '-' && t[7] == '-' && digits(t, 0, 4) &&
      digits(t, 5, 2) && digits(t, 8, 2)) {
    y = std::stoi(t.substr(0, 4));
    m = std::stoi(t.substr(5, 2));
    d = std::stoi(t.substr(8, 2));
  } else if ((t.size() == 8 || t.size() == 10) && t[2] == '/' && t[5] == '/' &&
             digits(t, 0, 2) && digits(t, 3, 2) && digits(t, 6, t.size() - 6)) {
    m = std::stoi(t.substr(0, 2));
    d = std::stoi(t.substr(3, 2));
    y = std::stoi(t.substr(6));
    // Two-digit years turn at 70: "69" is 2069 and "70" is 1970. A four-digit year is taken as
    // written.
    if (t.size() == 8) y += y < 70 ? 2000 : 1900;
  } else {
    return std::nullopt;
  }
  // February has 29 here so that the leap day passes the table; the separate test below refuses it
  // in other years.
  static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // The month is tested before kDays[m - 1] is read, so month 0 or 13 never indexes outside the
  // table.
  if (y < 1900 || y > 2099 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1] ||
      (m == 2 && d == 29 && !leap)) {
    return std::nullopt;
  }
  plat::DateTime when;
  when.year = y;
  when.month = m;
  when.day = d;
  return console::usage_local_seconds(when);
}

namespace {

// Fills `q` from the options and leaves the defaults where one is absent. Returns 0, or the status
// of the usage message at the first bad value.
int usage_query(Session& s, console::UsageQuery* q) {
  if (std::optional<std::string> by = s.args.value("by")) {
    if (*by == "hour") q->by = console::UsageBy::kHour;
    else if (*by == "day") q->by = console::UsageBy::kDay;
    else if (*by == "week") q->by = console::UsageBy::kWeek;
    else if (*by == "user") q->by = console::UsageBy::kUser;
    else return s.usage("--by wants hour, day, week or user");
  }
  for (const char* name : {"from", "to"}) {
    std::optional<std::string> v = s.args.value(name);
    if (!v) continue;
    std::optional<int64_t> day = parse_day_arg(*v);
    if (!day) return s.usage(std::string("--") + name + " wants MM/DD/YY or YYYY-MM-DD");
    if (std::string(name) == "from") q->from = *day;
    else q->to = *day + kDay;  // through that day
  }
  if (q->from && q->to && *q->to <= *q->from) return s.usage("--to is before --from");
  if (std::optional<std::string> v = s.args.value("what-if")) {
    size_t at = 0;
    // Walks the list comma by comma: for "3,4" the first item is "3" and `at` moves to 2, then "4"
    // has no comma after it and ends the loop. A trailing comma leaves an empty item, which is
    // refused.
    while (true) {
      size_t comma = v->find(',', at);
      std::string item = v->substr(at, comma == std::string::npos ? std::string::npos
                                                                 : comma - at);
      // Length and digits are tested before std::stoi, which therefore cannot throw on an empty,
      // overlong or non-numeric item.
      if (item.empty() || item.size() > 4 || !digits(item, 0, item.size()) ||
          std::stoi(item) < 1 || std::stoi(item) > console::kUsageMaxLimit) {
        return s.usage("--what-if wants Limits from 1 to 1024, e.g. 3 or 3,4,5");
      }
      q->what_if.push_back(std::stoi(item));
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
  }
  return 0;
}

void usage_text(Session& s, const console::ProgramEntry& e, const console::UsageQuery& q,
                const console::UsageFigures& f, const std::string& path) {
  std::string label = terminal_text(label_of(e));
  // A log that was not opened is told as a plain result, not as a failure, so with --all the
  // remaining programs still follow.
  if (!f.log_opened) {
    s.line(label + ": no session log (" + terminal_text(path) +
           "): its stubs have written no sessions");
  }
  // range_end is exclusive, so one second is taken off to name the last day covered: an end at
  // midnight of the 8th is shown as the 7th.
  std::string range = f.range_end > f.range_start
                          ? console::usage_day_text(f.range_start) + " to " +
                                console::usage_day_text(f.range_end - 1)
                          : "no days";
  s.line("Usage of " + label + " (Limit " + std::to_string(e.limit) + "), " + range +
         ": " + std::to_string(f.lines) + (f.lines == 1 ? " session line" : " session lines"));
  if (f.estimated > 0) {
    s.line(std::to_string(f.estimated) +
           " of them end at the sweep that found their slot stale (estimated)");
  }
  if (f.unreadable > 0) {
    s.line(std::to_string(f.unreadable) +
           " lines that are not session lines were passed over");
  }
  UsageTable t = q.by == console::UsageBy::kUser ? UsageTable::kUsers : UsageTable::kPeriods;
  if (!f.periods.empty()) {
    for (const std::string& l :
         aligned_columns(usage_cells(t, false, e, f, q.by, true), usage_right(t, false))) {
      s.line(l);
    }
  }
  // In text the waits come in addition to the usage table, while CSV prints one table only.
  if (!q.what_if.empty()) {
    s.line("");
    s.line("Waits of the arrivals in the range, first come first served:");
    for (const std::string& l :
         aligned_columns(usage_cells(UsageTable::kWaits, false, e, f, q.by, true),
                         usage_right(UsageTable::kWaits, false))) {
      s.line(l);
    }
  }
}

}  // namespace

int cmd_usage(Session& s) {
  if (s.args.flag("json") && s.args.flag("csv")) return s.usage("give only one output format");
  const bool all = s.args.flag("all");
  // Equal values mean either both --all and a PROGRAM were given or neither was; both cases are
  // refused.
  if (all == !s.args.operands.empty()) return s.usage("usage wants PROGRAM or --all");
  console::UsageQuery q;
  if (int rc = usage_query(s, &q)) return rc;
  if (int rc = open_console(s, false)) return rc;
  std::vector<uint16_t> indices;
  if (all) {
    for (uint16_t i = 0; i < s.state.programs.count; ++i) indices.push_back(i);
  } else {
    uint16_t index = 0;
    if (int rc = find_program(s, s.args.operands[0], &index)) return rc;
    indices.push_back(index);
  }
  // Built in the order of `indices`, so paths[k] belongs to indices[k] in the loops below.
  std::vector<std::string> paths;
  for (uint16_t i : indices) {
    paths.push_back(metering::session_log_name(s.state.log_dir,
                                               s.state.programs.entries[i].program_number));
  }
  // The paths are all checked before anything is printed, so an unreachable log ends the command
  // without a partial table or an opened JSON array.
  for (const std::string& path : paths) {
    console::ReadFailure failure = console::reach_log_file(s.state.log_dir, path);
    if (!failure.ok()) return s.fail(failure.message());
  }

  const bool json = s.args.flag("json"), csv = s.args.flag("csv");
  // One CSV header must fit the rows of every program, so the table is chosen once. --what-if
  // takes precedence over --by.
  const UsageTable table = !q.what_if.empty()          ? UsageTable::kWaits
                           : q.by == console::UsageBy::kUser ? UsageTable::kUsers
                                                        : UsageTable::kPeriods;
  if (json && all) s.raw("[");
  if (csv) s.line(usage_csv_header(table, all));
  // One program at a time, each printed before the next is read.
  for (size_t k = 0; k < indices.size(); ++k) {
    const console::ProgramEntry& e = s.state.programs.entries[indices[k]];
    // Must be set before each reading, as `q` still holds the previous program's Limit.
    q.limit = e.limit;
    console::UsageFigures f = console::read_usage(paths[k], q);
    if (!f.error.empty()) return s.fail(f.error);
    if (json) {
      std::string object = usage_json(e, q, f);
      if (all) {
        // The separator goes before the object: the first gets only a newline, later ones a comma
        // and a newline, so no comma trails the last.
        s.raw((k ? "," : "") + s.host.newline + "  " + object);
      } else {
        s.line(object);
      }
    } else if (csv) {
      std::string out;
      for (const std::string& row : usage_csv_rows(table, all, e, f)) {
        out += row + s.host.newline;
      }
      s.raw(out);
    } else {
      if (k) s.line("");
      usage_text(s, e, q, f, paths[k]);
    }
    // Unlike f.error, which ends the command, a reading that broke off still has its figures
    // printed; the warning follows them and the exit status stays kExitOk.
    if (f.read_failed) s.warn("reading " + paths[k] + " failed: the figures are of what was read");
  }
  // With no programs the bracket follows directly, giving "[]"; otherwise it goes on a line of its
  // own.
  if (json && all) s.line((indices.empty() ? "" : s.host.newline) + "]");
  return kExitOk;
}

}  // namespace cli
