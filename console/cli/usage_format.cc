// usage_format.cc: the usage figures as JSON, CSV and terminal columns.
#include "console/cli/usage_format.h"

#include <cstdio>

#include "console/cli/formats.h"
#include "console/cli/session.h"
#include "console/reports/limit_report.h"

namespace cli {

namespace {

using console::UsageFigures;
using console::UsagePeriod;
using console::UserUsage;
using console::WaitFigures;

// Taking int64_t lets counts of narrower integer types, signed or unsigned, print through one
// helper.
std::string n(int64_t v) { return std::to_string(v); }
// Dividing by 3600.0, not 3600, keeps the fraction: 5400 seconds give 1.5 where integer division
// would give 1. JSON and CSV use this; the terminal cells round with fixed2 instead.
std::string hours(int64_t seconds) { return exact_number(seconds / 3600.0); }

// Rounds for the terminal only: 5400 seconds, divided by 3600.0 by the caller, show as "1.50".
std::string fixed2(double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// Cuts the label out of usage_time_text by position, so it depends on that text's fixed layout:
// for "2025-03-10T09:00:00" the first 10 characters are the date and the 5 from index 11 are
// "09:00". A change to that layout must be followed here.
std::string period_text(const UsagePeriod& p, console::UsageBy by) {
  std::string t = console::usage_time_text(p.start);
  switch (by) {
    case console::UsageBy::kHour:
      return t.substr(0, 10) + " " + t.substr(11, 5);
    case console::UsageBy::kDay:
    case console::UsageBy::kWeek:
      return t.substr(0, 10);
    default:
      // The end is the first moment after the period, so 1 is taken off to name the last day
      // inside it: an end of 2025-03-11T00:00:00 prints as 2025-03-10.
      return t.substr(0, 10) + " to " + console::usage_day_text(p.end - 1);
  }
}

// Wait lengths stay in seconds, while the limit and use times are turned into hours. The median
// and P90 are printed even when there were no waits, unlike the "-" of the terminal cells.
std::string period_json(const UsagePeriod& p) {
  return "{\"start\": " + json_string(console::usage_time_text(p.start)) +
         ", \"end\": " + json_string(console::usage_time_text(p.end)) +
         ", \"peak\": " + n(p.peak) + ", \"average\": " + exact_number(p.average()) +
         ", \"hours_at_limit\": " + hours(p.at_limit_seconds) +
         ", \"starts\": " + n(p.starts) + ", \"waits\": " + n(p.waits) +
         ", \"wait_median\": " + n(p.wait_median) +
         ", \"wait_p90\": " + n(p.wait_p90) + ", \"cancels\": " + n(p.cancels) +
         ", \"timeouts\": " + n(p.timeouts) + ", \"users\": " + n(p.users) +
         ", \"hours\": " + hours(p.use_seconds) + "}";
}

std::string user_json(const UserUsage& u) {
  return "{\"user_id\": " + json_string(u.user_id) + ", \"hours\": " +
         hours(u.use_seconds) + ", \"starts\": " + n(u.starts) +
         ", \"waits\": " + n(u.waits) + ", \"cancels\": " + n(u.cancels) +
         ", \"timeouts\": " + n(u.timeouts) + "}";
}

// Serves both the recorded waits and each what-if, so a reader finds the same keys in both and can
// compare them directly.
std::string waits_json(const WaitFigures& w) {
  return "{\"limit\": " + n(w.limit) + ", \"arrivals\": " + n(w.arrivals) +
         ", \"waits\": " + n(w.waits) + ", \"median\": " + n(w.median) +
         ", \"p90\": " + n(w.p90) + ", \"longest\": " + n(w.longest) +
         ", \"hours_waited\": " + hours(w.wait_seconds) +
         ", \"gave_up\": " + n(w.gave_up) + ", \"served\": " + n(w.served) + "}";
}

// The separator goes before each item except the first, so no comma trails and an empty vector
// gives "[]". The callable has to return std::string, because the separator in front of it is a
// plain char pointer.
template <typename T, typename F>
std::string json_array(const std::vector<T>& items, F each) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + each(items[i]);
  return out + "]";
}

// These two cells must match the "program,label," prefix of usage_csv_header, in that order.
std::vector<std::string> program_cells(const console::ProgramEntry& e) {
  return {n(e.program_number), label_of(e)};
}

}  // namespace

const char* usage_by_name(console::UsageBy by) {
  switch (by) {
    case console::UsageBy::kHour:
      return "hour";
    case console::UsageBy::kDay:
      return "day";
    case console::UsageBy::kWeek:
      return "week";
    case console::UsageBy::kUser:
      return "user";
    case console::UsageBy::kTotal:
      // Leaves the switch to share the "all" below, which also covers a value outside the enum.
      break;
  }
  return "all";
}

// Hours appear only from 3600 seconds on: 3599 gives "59:59" and 3600 gives "1:00:00". For 3723,
// 3723 / 60 is 62 and 62 % 60 leaves 2 minutes, so the text is "1:02:03".
std::string wait_text(uint32_t s) {
  char buf[48];
  if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%u:%02u:%02u", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%u:%02u", s / 60, s % 60);
  }
  return buf;
}

std::string usage_json(const console::ProgramEntry& e, const console::UsageQuery& q,
                       const UsageFigures& f) {
  std::string out =
      "{\"program\": " + n(e.program_number) + ", \"label\": " + json_string(label_of(e)) +
      ", \"limit\": " + n(e.limit) + ", \"by\": " + json_string(usage_by_name(q.by)) +
      ", \"session_log\": " + (f.log_opened ? "true" : "false") +
      ", \"from\": " + json_string(console::usage_time_text(f.range_start)) +
      ", \"to\": " + json_string(console::usage_time_text(f.range_end)) +
      ", \"lines\": " + n(f.lines) + ", \"unreadable\": " + n(f.unreadable) +
      ", \"estimated\": " + n(f.estimated) +
      ", \"periods\": " + json_array(f.periods, period_json);
  // The key is left out altogether for other groupings, so a reader must allow for its absence.
  // Each optional or later part carries its own leading comma, which is why skipping this one
  // leaves the JSON valid.
  if (q.by == console::UsageBy::kUser) out += ", \"users\": " + json_array(f.users, user_json);
  out += ", \"waits\": " + waits_json(f.recorded);
  out += ", \"wait_bins\": [";
  // There are more bins than upper bounds. The size test keeps the loop from reading past the
  // bounds and gives a bin without one the JSON value null.
  for (size_t b = 0; b < console::kUsageWaitBinCount; ++b) {
    std::string up_to = b < std::size(console::kUsageWaitBins)
                            ? n(console::kUsageWaitBins[b])
                            : std::string("null");
    // The explicit std::string is needed because two char pointers cannot be joined with +.
    out += std::string(b ? ", " : "") + "{\"up_to\": " + up_to +
           ", \"waits\": " + n(f.wait_bins[b]) + "}";
  }
  out += "]";
  out += ", \"what_if\": " + json_array(f.what_if, waits_json);
  return out + "}";
}

// Nothing ties these names to the values but their position, so a column added, moved or removed
// here needs the same change in usage_csv_rows. Both functions must also be called with the same
// `program` flag, or header and rows differ by two columns.
std::string usage_csv_header(UsageTable t, bool program) {
  std::string h = program ? "program,label," : "";
  switch (t) {
    case UsageTable::kPeriods:
      return h + "start,end,peak,average,hours_at_limit,starts,waits,wait_median,"
                 "wait_p90,cancels,timeouts,users,hours";
    case UsageTable::kUsers:
      return h + "user_id,hours,starts,waits,cancels,timeouts";
    case UsageTable::kWaits:
      break;
  }
  return h + "source,limit,arrivals,waits,median,p90,longest,hours_waited,gave_up,served";
}

std::vector<std::string> usage_csv_rows(UsageTable t, bool program,
                                        const console::ProgramEntry& e,
                                        const UsageFigures& f) {
  // The cells are gathered unescaped first, so that the program prefix and the CSV escaping are
  // applied in one place for all three tables.
  std::vector<std::vector<std::string>> rows;
  switch (t) {
    case UsageTable::kPeriods:
      for (const UsagePeriod& p : f.periods) {
        rows.push_back({console::usage_time_text(p.start), console::usage_time_text(p.end),
                        n(p.peak), exact_number(p.average()), hours(p.at_limit_seconds),
                        n(p.starts), n(p.waits), n(p.wait_median), n(p.wait_p90),
                        n(p.cancels), n(p.timeouts), n(p.users), hours(p.use_seconds)});
      }
      break;
    case UsageTable::kUsers:
      for (const UserUsage& u : f.users) {
        rows.push_back({u.user_id, hours(u.use_seconds), n(u.starts), n(u.waits),
                        n(u.cancels), n(u.timeouts)});
      }
      break;
    case UsageTable::kWaits: {
      // The recorded figures come first, and the source column tells them from a what-if that may
      // have the same limit.
      std::vector<std::pair<const char*, WaitFigures>> all = {{"recorded", f.recorded}};
      for (const WaitFigures& w : f.what_if) all.push_back({"what-if", w});
      for (const auto& [source, w] : all) {
        rows.push_back({source, n(w.limit), n(w.arrivals), n(w.waits), n(w.median),
                        n(w.p90), n(w.longest), hours(w.wait_seconds), n(w.gave_up),
                        n(w.served)});
      }
      break;
    }
  }
  std::vector<std::string> out;
  for (std::vector<std::string>& r : rows) {
    // The prefix is inserted before the cells are joined, so the label passes through csv_field
    // like every other cell.
    if (program) {
      std::vector<std::string> first = program_cells(e);
      r.insert(r.begin(), first.begin(), first.end());
    }
    // No line ending is added to the line; that is left to the caller.
    std::string line;
    for (size_t i = 0; i < r.size(); ++i) line += (i ? "," : "") + console::csv_field(r[i]);
    out.push_back(line);
  }
  return out;
}

std::vector<std::vector<std::string>> usage_cells(UsageTable t, bool program,
                                                  const console::ProgramEntry& e,
                                                  const UsageFigures& f,
                                                  console::UsageBy by, bool header) {
  std::vector<std::vector<std::string>> rows;
  switch (t) {
    case UsageTable::kPeriods:
      // When asked for, the header is always row 0; the PROGRAM column further down relies on
      // that.
      if (header) {
        rows.push_back({"PERIOD", "PEAK", "AVERAGE", "AT LIMIT", "STARTS", "WAITS",
                        "MEDIAN", "P90", "CANCELS", "TIMEOUTS", "USERS", "HOURS"});
      }
      for (const UsagePeriod& p : f.periods) {
        // The median and P90 become "-" when nobody waited, since "0:00" would read as a measured
        // wait.
        rows.push_back({period_text(p, by), n(p.peak), fixed2(p.average()),
                        fixed2(p.at_limit_seconds / 3600.0), n(p.starts), n(p.waits),
                        p.waits ? wait_text(p.wait_median) : "-",
                        p.waits ? wait_text(p.wait_p90) : "-", n(p.cancels),
                        n(p.timeouts), n(p.users), fixed2(p.use_seconds / 3600.0)});
      }
      break;
    case UsageTable::kUsers:
      if (header) rows.push_back({"USER", "HOURS", "STARTS", "WAITS", "CANCELS", "TIMEOUTS"});
      for (const UserUsage& u : f.users) {
        // The id goes through terminal_text here, whereas the CSV row keeps it as it is until
        // csv_field.
        rows.push_back({terminal_text(u.user_id), fixed2(u.use_seconds / 3600.0),
                        n(u.starts), n(u.waits), n(u.cancels), n(u.timeouts)});
      }
      break;
    case UsageTable::kWaits: {
      if (header) {
        rows.push_back({"LIMIT", "WAITS FROM", "ARRIVALS", "WAITS", "MEDIAN", "P90",
                        "LONGEST", "HOURS WAITED", "GAVE UP", "SERVED"});
      }
      // The limit leads this table and the source is second, the reverse of the CSV order, so the
      // two column lists cannot be shared.
      std::vector<std::pair<const char*, WaitFigures>> all = {{"the log", f.recorded}};
      for (const WaitFigures& w : f.what_if) all.push_back({"the replay", w});
      for (const auto& [source, w] : all) {
        rows.push_back({n(w.limit), source, n(w.arrivals), n(w.waits),
                        w.waits ? wait_text(w.median) : "-",
                        w.waits ? wait_text(w.p90) : "-",
                        w.waits ? wait_text(w.longest) : "-",
                        fixed2(w.wait_seconds / 3600.0), n(w.gave_up), n(w.served)});
      }
      break;
    }
  }
  if (program) {
    // Only row 0 of a table with a header gets the heading. Without a header, row 0 is data and
    // gets the label like the rest, so tables of several programs can follow one heading. The
    // program number is not shown, unlike in the CSV.
    for (size_t i = 0; i < rows.size(); ++i) {
      rows[i].insert(rows[i].begin(),
                     header && i == 0 ? "PROGRAM" : terminal_text(label_of(e)));
    }
  }
  return rows;
}

// One flag per column of usage_cells, in the same order, true for a number. The lengths must
// agree: 12 for periods, 6 for users and 10 for waits, before the program column.
std::vector<bool> usage_right(UsageTable t, bool program) {
  std::vector<bool> right;
  switch (t) {
    case UsageTable::kPeriods:
      right = {false, true, true, true, true, true, true, true, true, true, true, true};
      break;
    case UsageTable::kUsers:
      right = {false, true, true, true, true, true};
      break;
    case UsageTable::kWaits:
      // The second flag is false because that column holds the source of the waits, which is text.
      right = {true, false, true, true, true, true, true, true, true, true};
      break;
  }
  // The label column is text and goes in front, moving the other flags along just as usage_cells
  // moves its cells.
  if (program) right.insert(right.begin(), false);
  return right;
}

}  // namespace cli
