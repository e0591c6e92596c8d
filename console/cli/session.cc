// session.cc: the tool's run: arguments, console directory, lock, output.
#include "console/cli/session.h"

#include <cctype>

#include "console/doctor/doctor.h"
#include "console/model/config.h"
#include "console/model/refresh.h"
#include "metering/names.h"

namespace cli {

namespace {

// Carries one run of the tool from its argument list to its exit status. run_admin parses the
// arguments, builds the Session and calls the command, which uses the helpers here to open the
// console directory, find a program and check option values. Those helpers share one convention: 0
// means go on, and any other value is an exit status whose message is already written, so callers
// just return it. The lock lives in the Session and is released in run_admin after the command
// returns, on failures too.
std::string prefixed(const std::string& text) {
  return std::string(kToolName) + ": " + text;
}

// Tests the half-open range [from, to). An empty range is false, so a lone "-" or an empty text
// never reaches std::stoi.
bool all_digits(const std::string& t, size_t from, size_t to) {
  if (from >= to || to > t.size()) return false;
  for (size_t i = from; i < to; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
  }
  return true;
}

// "YY" or "YYYY" (a year of the 1900s or 2000s), as two digits.
std::optional<int> year_arg(const std::string& t) {
  if (t.size() == 2 && all_digits(t, 0, 2)) return std::stoi(t);
  if (t.size() == 4 && all_digits(t, 0, 4)) {
    int y = std::stoi(t);
    if (y >= 1900 && y <= 2099) return y % 100;
  }
  return std::nullopt;
}

std::string upper(std::string t) {
  // std::toupper is undefined for negative values, which letters beyond ASCII can be in a signed
  // char; hence the cast.
  for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return t;
}

std::string trim_right(std::string t) {
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

std::string name_of(const console::ProgramEntry& e) {
  return console::field_text(e.program_name);
}

// The ways a program can be named, tried in this order: the label the list
// shows, then for a label made from the description the Program Name it
// stands for and the whole description it was cut from.
enum class NameKind { kLabel, kProgramName, kDescription };

std::string named_as(const console::ProgramEntry& e, NameKind kind) {
  switch (kind) {
    case NameKind::kLabel:
      return console::entry_label(e);
    case NameKind::kProgramName:
      return name_of(e);
    case NameKind::kDescription:
      // An entry whose label is not made from its description gives an empty name here, so its
      // description can't be used to find it.
      if (e.label_from_description != 1) return std::string();
      return console::field_text(e.description);
  }
  return std::string();
}

}  // namespace

void Session::line(const std::string& text) const {
  host.out(text + host.newline);
}

void Session::raw(const std::string& bytes) const { host.out(bytes); }

void Session::warn(const std::string& text) const {
  host.err(prefixed(text) + host.newline);
}

int Session::fail(const std::string& text) const {
  host.err(prefixed(text) + host.newline);
  return kExitFailed;
}

int Session::fail(const console::Outcome& o) const {
  std::string text = outcome_line(o);
  // An outcome can fail without a message; the fixed text keeps the error line from being blank.
  return fail(text.empty() ? "the operation did nothing" : text);
}

int Session::usage(const std::string& problem) const {
  // When parsing stopped after the command was recognized, the hint names that command's own help;
  // otherwise it names the general one.
  std::string see = args.command
                        ? std::string(" (see ") + kToolName + " " +
                              args.command->name + " --help)"
                        : std::string(" (see ") + kToolName + " --help)";
  host.err(prefixed(problem + see) + host.newline);
  return kExitUsage;
}

std::string outcome_line(const console::Outcome& o) {
  std::string out;
  for (const console::Message& m : o.messages) {
    std::string text = m.text;
    for (char& c : text) {
      // Each line break character becomes one blank, so "\r\n" leaves two. This keeps a message of
      // several lines on the one line that fail prints.
      if (c == '\n' || c == '\r') c = ' ';
    }
    if (!out.empty()) out += "; ";
    if (m.caption != console::kCaption) out += m.caption + ": ";
    out += text;
    if (!m.detail.empty()) out += " (" + m.detail + ")";
  }
  return out;
}

void set_console_dir(Session& s) {
  std::string dir = s.args.console_dir;
  // Adds the separator only where it is missing: "C:\DATA" becomes "C:\DATA\", "C:" becomes "C:\"
  // and "data" becomes "data/". An empty directory stays empty, as a separator alone would turn it
  // into the root.
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') {
    // DOS paths get a backslash; host paths (and plain names, which both
    // systems take) a slash.
    bool dos = dir.find('\\') != std::string::npos ||
               (dir.size() >= 2 && dir[1] == ':');
    dir += dos ? '\\' : '/';
  }
  s.state.console_dir = dir;
}

std::string config_path(const Session& s) {
  return console::console_file(s.state, "QUORVA.CFG");
}

int lock_for_change(Session& s, const std::string& cfg) {
  // The result of the attempt is kept in s.lock, where lock_result reads it and run_admin later
  // releases it.
  console::take_tool_lock(cfg, console::kToolLockWaitMs, &s.lock);
  return lock_result(s, cfg);
}

int lock_result(Session& s, const std::string& cfg) {
  switch (s.lock.state) {
    case console::ConsoleLockState::kHeld:
      return 0;
    case console::ConsoleLockState::kBusy:
      return s.fail(console::kConsoleRunning);
    case console::ConsoleLockState::kToolBusy:
      return s.fail("another " + std::string(kToolName) + " command has been " +
                    "changing this console directory for " +
                    std::to_string(console::kToolLockWaitMs / 1000) +
                    " seconds: try again when it has ended");
    default:
      return s.fail("cannot lock " + cfg + " against a running console (" +
                    plat::dos_error_text(s.lock.dos_error) + ")");
  }
}

int open_console(Session& s, bool for_change) {
  set_console_dir(s);
  std::string cfg = config_path(s);
  int rc = console::read_config(cfg, &s.state.log_dir);
  if (rc != 0) {
    return s.fail("cannot read " + cfg + " (" + plat::dos_error_text(rc) +
                  "): run '" + kToolName + " setup LOGDIR' first");
  }
  if (for_change) {
    if (int rc = lock_for_change(s, cfg)) return rc;
  } else if (!plat::path_exists(console::table_path(s.state))) {
    return 0;  // nothing metered yet; the table stays empty and unsaved
  }
  console::Outcome o = console::load_console_table(s.state);
  if (!o.ok) {
    return o.messages.empty()
               ? s.fail("cannot open " + console::table_path(s.state))
               : s.fail(o);
  }
  for (const console::Message& m : o.messages) s.warn(m.text);
  if (for_change) console::refresh_all(s.state);
  return 0;
}

int find_program(Session& s, const std::string& text, uint16_t* index) {
  const console::ProgramTable& t = s.state.programs;
  if (text.empty()) return s.usage("PROGRAM is empty");
  // A leading minus is allowed, and at most six characters keep std::stoi within int. The number
  // is tried first, but a text of digits that matches no program number is still tried as a label.
  bool numeric = all_digits(text, text[0] == '-' ? 1 : 0, text.size()) &&
                 text.size() <= 6;
  if (numeric) {
    int n = std::stoi(text);
    for (uint16_t i = 0; i < t.count; ++i) {
      if (t.entries[i].program_number == n) {
        *index = i;
        return 0;
      }
    }
  }
  std::string wanted = upper(trim_right(text));
  int found = -1;
  // Each kind of name is tried over the whole table before the next, so a label match wins over
  // another entry's Program Name even if that entry comes earlier.
  for (NameKind kind : {NameKind::kLabel, NameKind::kProgramName,
                        NameKind::kDescription}) {
    for (uint16_t i = 0; i < t.count && found < 0; ++i) {
      if (upper(trim_right(named_as(t.entries[i], kind))) != wanted) continue;
      // The search goes on past the first match: two entries with the same name of one kind are
      // refused rather than the first one taken. Entries before i need no check, as they have
      // already failed to match.
      for (uint16_t j = i + 1; j < t.count; ++j) {
        if (upper(trim_right(named_as(t.entries[j], kind))) == wanted) {
          return s.fail("more than one program is labelled " + text +
                        ": give its number");
        }
      }
      found = i;
    }
    if (found >= 0) break;
  }
  if (found < 0) {
    return s.fail("no program " + std::string(numeric ? "numbered or " : "") +
                  "labelled " + text + " in " + console::table_path(s.state));
  }
  *index = static_cast<uint16_t>(found);
  return 0;
}

int text_option(Session& s, const char* name, size_t max, std::string* out) {
  std::optional<std::string> v = s.args.value(name);
  if (!v) return 0;
  if (v->size() > max) {
    return s.usage("--" + std::string(name) + " takes at most " +
                   std::to_string(max) + " characters");
  }
  *out = *v;
  return 0;
}

int number_option(Session& s, const char* name, int low, int high,
                  std::optional<int>* out) {
  std::optional<std::string> v = s.args.value(name);
  if (!v) return 0;
  const std::string& t = *v;
  size_t from = !t.empty() && (t[0] == '-' || t[0] == '+') ? 1 : 0;
  // The tests run from left to right, so std::stoi sees only digits with an optional sign, seven
  // characters at most. "+" alone fails because no digit follows it.
  if (!all_digits(t, from, t.size()) || t.size() > 7 ||
      std::stoi(t) < low || std::stoi(t) > high) {
    return s.usage("--" + std::string(name) + " wants a number from " +
                   std::to_string(low) + " to " + std::to_string(high));
  }
  *out = std::stoi(t);
  return 0;
}

int switch_option(Session& s, const char* name, bool* out) {
  std::optional<std::string> v = s.args.value(name);
  if (!v) return 0;
  std::string t = upper(*v);
  if (t == "ON") {
    *out = true;
  } else if (t == "OFF") {
    *out = false;
  } else {
    return s.usage("--" + std::string(name) + " wants on or off");
  }
  return 0;
}

std::optional<console::ReportMonth> parse_month_arg(const std::string& text) {
  size_t slash = text.find('/');
  // The slash must be the third character, which also guarantees that substr(3) is within the
  // text; "04/" gives an empty year, which year_arg refuses.
  if (slash != 2 || !all_digits(text, 0, 2)) return std::nullopt;
  int month = std::stoi(text.substr(0, 2));
  std::optional<int> year = year_arg(text.substr(3));
  if (month < 1 || month > 12 || !year) return std::nullopt;
  return console::make_report_month(month, *year);
}

std::optional<uint32_t> parse_date_arg(const std::string& text) {
  // The length is tested first so that positions 2 and 5 exist. "02/29/24" gives 240229;
  // "02/29/23" is refused below, since 23 % 4 is 3.
  if (text.size() < 8 || text[2] != '/' || text[5] != '/' ||
      !all_digits(text, 0, 2) || !all_digits(text, 3, 5)) {
    return std::nullopt;
  }
  int month = std::stoi(text.substr(0, 2));
  int day = std::stoi(text.substr(3, 2));
  std::optional<int> year = year_arg(text.substr(6));
  if (month < 1 || month > 12 || day < 1 || !year) return std::nullopt;
  // February 29 only in a leap year: every two-digit year divisible by
  // four is one (2000 was).
  static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30,
                                    31, 31, 30, 31, 30, 31};
  if (day > kDays[month - 1] || (month == 2 && day == 29 && *year % 4 != 0)) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(*year * 10000 + month * 100 + day);
}

int run_admin(const std::vector<std::string>& argv, const Host& host) {
  // The lock holder's switch is handled before parse_args, so its arguments take no part in the
  // ordinary parsing.
  if (!argv.empty() && argv[0] == doctor::kHoldLockSwitch) {
    return run_lock_holder(std::vector<std::string>(argv.begin() + 1, argv.end()));
  }
  Parsed args;
  std::string error;
  bool parsed = parse_args(argv, &args, &error);
  // The Session is built even when parsing failed, because usage needs the host and whatever
  // command was recognized. It keeps references, so args must outlive it.
  Session s(host, args);
  if (!parsed) return s.usage(error);
  if (args.version && !args.help) {
    s.raw(version_text(host.newline));
    return kExitOk;
  }
  if (args.help || !args.command) {
    s.raw(args.command ? command_help(*args.command, host.newline)
                       : general_help(host.newline));
    return kExitOk;
  }
  int rc = args.command->run(s);
  // Runs whatever status the command returned, so commands can return early without releasing the
  // lock themselves.
  console::release_console_lock(&s.lock);
  return rc;
}

}  // namespace cli
