// args.cc: the administration tool's commands, options and help.
#include "console/cli/args.h"

#include <algorithm>
#include <cctype>

#include "console/cli/session.h"
#include "quorva_version.h"

namespace cli {

namespace {

// The settings Install Metering and Install Suite share, as options.
std::vector<OptionSpec> settings_options(const char* limit_help, bool virus) {
  // OptionSpec keeps bare pointers, so limit_help must live as long as the command table; the
  // callers pass string literals. The order here is the order in which command_help prints the
  // options.
  std::vector<OptionSpec> o = {
      {"limit", "N", limit_help},
      {"scan", "SECONDS", "Scan Time (default 15)"},
      {"timeout", "MINUTES",
       "Timeout: how long a user may wait for a slot (default none)"},
      {"log", "on|off", "Reporting Log (default on)"},
  };
  // With virus false, suite create has no --virus and parse_args refuses it as unknown. It is
  // pushed here to stand between log and violations in the help.
  if (virus) o.push_back({"virus", "on|off", "Virus Detection (default off)"});
  o.push_back({"violations", "on|off", "Allow Violations (default off)"});
  return o;
}

// The fields of the Install Metering dialog (a member's: without the
// settings, which it takes from its suite), as options.
std::vector<OptionSpec> program_options(bool member) {
  // Each of these options takes a value, none is a flag. The table cannot say that --name and
  // --path are required; program_form checks that after parsing.
  std::vector<OptionSpec> o = {
      {"name", "NAME", "Program Name: the executable's file name (WP.EXE)"},
      {"path", "DIR", "Program Path: its directory (F:\\APPS, or a host path)"},
      {"desc", "TEXT", "Program Desc: a description, at most 19 characters"},
      {"module", "NAME", "Module Name: a file that must exist beside it"},
      {"type", "DOS|WIN", "Type: the stub template, QUORVA.DOS or QUORVA.WIN "
                          "(default WIN)"},
      {"platform", "linux|windows",
       "the system the program runs on, whose kit's stub it gets (default: "
       "as its file's format tells)"},
  };
  // Leaving these out for a member means that "suite add 5 --limit 3" ends in parse_args as an
  // unknown option instead of having its Limit silently ignored.
  if (!member) {
    // The range-for keeps the temporary vector alive until the loop ends, and each OptionSpec is
    // copied out of it.
    for (const OptionSpec& s :
         settings_options("Limit: users at once (default 1)", true)) {
      o.push_back(s);
    }
  }
  return o;
}

// Builds suite create's options: the description and the shared settings, with a Limit help that
// speaks of all members together. That --desc is required stands only in the help text; the parser
// does not enforce it.
std::vector<OptionSpec> suite_options() {
  std::vector<OptionSpec> o = {
      {"desc", "TEXT", "Suite/Group Desc: the suite's description"}};
  for (const OptionSpec& s :
       settings_options("Limit: users of all members at once (default 1)", false)) {
    o.push_back(s);
  }
  return o;
}

// Builds the table that parse_args and both help texts read. A row follows CommandSpec's order:
// name, operand text, least and most operands, summary, details, options, handler. An option with
// a null value name is a flag.
std::vector<CommandSpec> make_commands() {
  // Where --all can replace PROGRAM, as for report, usage and clear, the least count is 0, so
  // parse_args lets a missing operand pass and the handler has to check it, as cmd_clear does. No
  // row may name an option console, help or version: global_option takes those before the row is
  // looked at.
  return {
      {"status", "", 0, 0,
       "every program and suite with its limit, users and counters",
       "Current users are the verified count: stale slots are swept, as the "
       "console's refresh does. Waiting is the users in the wait queue.",
       {{"json", nullptr, "an array of objects"},
        {"csv", nullptr, "comma-separated, with a header line"},
        {"prometheus", nullptr, "the Prometheus text exposition format"}},
       cmd_status},
      {"users", "PROGRAM", 1, 1, "who holds the program's slots now",
       "Sorted as the console's Current Users list shows them.",
       {{"json", nullptr, "an array of user ids"}},
       cmd_users},
      {"queue", "PROGRAM", 1, 1, "who waits for the program's slots, in order",
       "The users a slot goes to next, first come first served, with the "
       "extra info and the time each joined (UTC, by its workstation's "
       "clock).",
       {{"json", nullptr, "an array of objects"}},
       cmd_queue},
      {"report", "PROGRAM|--all", 0, 1,
       "the information report of one month, or a line per month",
       "Peak usage, violations, total access, the average and the 31 daily "
       "peaks, as the console computes them, with the starts that had to "
       "wait and the waits given up. Without --month, --from and --to: this "
       "month. With --all, one table of every program and suite, a row per "
       "program and month (in CSV and JSON with the program's number and "
       "label first).",
       {{"all", nullptr, "every program and suite"},
        {"month", "MM/YY", "one month (default: this month)"},
        {"from", "MM/YY", "the first month of a range"},
        {"to", "MM/YY", "the last month of a range"},
        {"json", nullptr, "an object, or an array for a range"},
        {"csv", nullptr, "comma-separated, with a header line"}},
       cmd_report},
      {"log", "PROGRAM", 1, 1, "the program's audit lines",
       "As the usage report shows them. A filter keeps only the lines that "
       "begin with a date and match it; --json and --csv give the lines "
       "split by the reports' rules (a run of commas is one separator), "
       "those without a date left out.",
       {{"since", "MM/DD/YY", "only the lines of that day and later"},
        {"until", "MM/DD/YY", "only the lines of that day and earlier"},
        {"user", "ID", "only the lines of this user id (case does not matter)"},
        {"event", "RUN|WAIT-RUN|CANCEL", "only the lines of this event "
                                         "(several: RUN,WAIT-RUN)"},
        {"json", nullptr, "an array of objects: date, time, user_id, "
                          "extra_info, count, event, program"},
        {"csv", nullptr, "comma-separated, with a header line"}},
       cmd_log},
      {"usage", "PROGRAM|--all", 0, 1,
       "users at once, waits and hours of use over time, and what another "
       "Limit would have meant",
       "Read from the session logs (<n>.SES) that stubs write as each use "
       "ends. Per period: the most and the average users at once, the hours "
       "with the Limit reached, starts, waits (begun in the period) with the "
       "median and 90th percentile of their lengths, waits given up with Esc "
       "(cancels) or by the Timeout, distinct users and hours of use. "
       "--what-if replays the recorded arrivals with their recorded lengths "
       "through the queue (a free slot goes to whoever came first) and tells "
       "the waits each Limit would have caused, beside those recorded. "
       "Without --from and --to the range is every day of the log. --csv "
       "gives one table: the waits with --what-if, else the users with --by "
       "user, else the periods; with --all each row begins with the "
       "program's number and label.",
       {{"all", nullptr, "every program and suite"},
        {"from", "DATE", "the first day (MM/DD/YY, MM/DD/YYYY or YYYY-MM-DD)"},
        {"to", "DATE", "the last day"},
        {"by", "hour|day|week|user",
         "a row per hour, day or week (from Monday), or the hours and starts "
         "per user (default: one row for the range)"},
        {"what-if", "LIMIT[,LIMIT...]", "replay the arrivals with these Limits"},
        {"json", nullptr, "an object (an array of them with --all)"},
        {"csv", nullptr, "comma-separated, with a header line"}},
       cmd_usage},
      {"export", "[FILE]", 0, 1, "the console's comma-separated export",
       "To standard output without FILE.", {},
       cmd_export},
      {"install", "", 0, 0, "put a program under metering",
       "Required: --name and --path.", program_options(false),
       cmd_install},
      {"edit", "PROGRAM", 1, 1, "change the limit, or renew the stub copy",
       "",
       {{"limit", "N", "the new Limit"},
        {"update", nullptr,
         "put a fresh copy of the stub template over the program first"},
        {"platform", "linux|windows",
         "with --update: the system whose kit's stub it gets (default: as "
         "the real program's format tells)"}},
       cmd_edit},
      {"remove", "PROGRAM", 1, 1,
       "take metering off a program, or remove an empty suite", "", {},
       cmd_remove},
      {"clear", "[PROGRAM]", 0, 1,
       "set the program's counters back to zero (Clear Log)",
       "The audit and session logs and the slots are left alone.",
       {{"all", nullptr, "every entry (Clear All Logs)"}},
       cmd_clear},
      {"guard", "PROGRAM", 1, 1,
       "let the program run only through its stub (Linux, off by default)",
       "Its real program becomes readable by the guard's group alone: users "
       "start it through its stub, which holds a slot, and quorva-guard, "
       "never directly. Needs the guard set up on every Linux machine that "
       "runs it (docs/deployment.md, which says what it costs).",
       {{"off", nullptr, "give the real program its own rights back"}},
       cmd_guard},
      {"drop", "PROGRAM", 1, 1,
       "take an entry out of the list without touching its files (F12)",
       "Its users go on being metered.", {},
       cmd_drop},
      {"suite create", "", 0, 0, "create a suite (Install Suite)",
       "Required: --desc.", suite_options(),
       cmd_suite_create},
      {"suite add", "SUITE", 1, 1, "put a member program under the suite",
       "Required: --name and --path; the member takes the suite's limit and "
       "settings.",
       program_options(true),
       cmd_suite_add},
      {"suite remove", "SUITE MEMBER", 2, 2,
       "take metering off a member (by its Program Name or its position)", "",
       {},
       cmd_suite_remove},
      {"suite list", "SUITE", 1, 1, "the suite's members", "", {},
       cmd_suite_list},
      {"setup", "[LOGDIR]", 0, 1,
       "write QUORVA.CFG naming the log directory, and lay out the kit",
       "The log directory is created as the console's setup creates it "
       "(mode 1777), the console directory when missing with mode 0755. "
       "Missing or torn templates (QUORVA.DOS, QUORVA.WIN, QUORVA.LOG, "
       "QUORVA.MET) are copied whole from the kit first; QUORVA.CFG is "
       "written only when all of them are in place. With --repair, an "
       "existing share's files get the owners and rights a new share's "
       "have: what the stubs only read the administrator's alone to write, "
       "what they write the administrator's and every user's to write; "
       "what is missing of the latter is created.",
       {{"kit", "DIR", "where the templates are (default: the installed kit)"},
        {"force", nullptr, "replace an existing QUORVA.CFG"},
        {"repair", nullptr,
         "give the share of QUORVA.CFG the owners and rights of a new one"},
        {"append-only", nullptr,
         "with --repair: make every audit log append-only (root, where the "
         "file system can)"}},
       cmd_setup},
      {"env", "", 0, 0,
       "show or set the identity variables the stubs read (QUORVA.ENV)", "",
       {{"user-var", "NAME", "the variable holding the user's network id"},
        {"info-var", "NAME", "the variable holding extra information"}},
       cmd_env},
      {"doctor", "", 0, 0,
       "check the share: the kit, the table, every entry's files, "
       "permissions, locks, the mount and the clocks",
       "One line per finding: ok, warn or fail, what was found and, after "
       "=>, what to do. Changes nothing on the share but scratch files of "
       "its own (quorva-doctor-*), which it removes; stale slots are "
       "reported and left alone. Exit status 0 when nothing failed "
       "(warnings allowed), 1 when something failed.",
       {{"json", nullptr,
         "an array of objects: name, status (ok, warn, fail), finding, hint"},
        {"times", nullptr,
         "after the findings, one line per check: how long it took (not with "
         "--json)"}},
       cmd_doctor},
      {"serve", "", 0, 0,
       "show the status as web pages that refresh themselves",
       "Pages: / (every program and suite), /program/N (holders, the month's "
       "report and graph, usage over the weeks with its charts, the newest "
       "audit lines), /usage (every program's usage over the weeks, "
       "?weeks=N), /api/status (as status --json), /api/program/N, "
       "/api/usage and /api/usage/N (as usage --json) and /metrics (as "
       "status --prometheus). The charts are drawn by the chart library of "
       "Debian's libjs-chart.js, served from where it is installed. "
       "Nothing on the share is changed; only GET and HEAD are answered. "
       "Listens on 127.0.0.1:8470 unless --listen names another address; "
       "any address but loopback needs --token-file and HTTPS "
       "(--tls-cert, --tls-key), and browsers then log in with any user "
       "name and the token as password (scripts send "
       "'Authorization: Bearer TOKEN').",
       {{"listen", "ADDR:PORT", "where to listen (default 127.0.0.1:8470; "
                                "port 0: any free port)"},
        {"token-file", "FILE", "a file whose first line is the secret "
                               "clients must present"},
        {"tls-cert", "FILE", "HTTPS: the server's certificate with its "
                             "chain (PEM)"},
        {"tls-key", "FILE", "HTTPS: the certificate's private key (PEM)"}},
       cmd_serve},
  };
}

// Starting rfind at position 0 allows a match only at the very beginning, so the rest of the
// string is not searched.
bool starts_with(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

// Compares whole names, so an abbreviation such as "lim" is not found. The result points into
// c.options and lives as long as that row; null means that the command has no such option.
const OptionSpec* find_option(const CommandSpec& c, const std::string& name) {
  for (const OptionSpec& o : c.options) {
    if (name == o.name) return &o;
  }
  return nullptr;
}

}  // namespace

// The table is built on the first call and kept until the process ends. Parsed::command points
// into it, so it has to stay one unchanging object; handing out copies would leave that pointer
// dangling.
const std::vector<CommandSpec>& commands() {
  static const std::vector<CommandSpec> all = make_commands();
  return all;
}

namespace {

// --console, --help and --version, wherever they stand. True when args[*i] was one
// (and *i moved past its value); false with *error set for a bad one.
bool global_option(const std::vector<std::string>& args, size_t* i,
                   Parsed* out, bool* console_given, std::string* error,
                   bool* taken) {
  // The return value and *taken tell different things: false means a mistake that ends parsing,
  // while true with *taken false means that this is no global option and the caller must deal with
  // the argument itself.
  const std::string& a = args[*i];
  *taken = true;
  if (a == "-h" || a == "--help") {
    out->help = true;
    return true;
  }
  if (a == "--version") {
    out->version = true;
    return true;
  }
  if (a == "--console" || starts_with(a, "--console=")) {
    // console_given belongs to parse_args and spans both of its loops, so one directory before the
    // command and another after it are refused too. Testing console_dir instead would miss a first
    // "--console=" with nothing after it.
    if (*console_given) {
      *error = "--console given twice";
      return false;
    }
    if (a == "--console") {
      if (*i + 1 >= args.size()) {
        *error = "--console wants a directory";
        return false;
      }
      // The next argument is taken as it stands, even with a leading dash. The index is left on
      // the value, and the ++i of the caller's loop steps past it.
      out->console_dir = args[++*i];
    } else {
      // "--console=" is 10 characters long, so "--console=/srv/c" gives "/srv/c"; with nothing
      // after the = the directory is empty, which stands for the current one.
      out->console_dir = a.substr(10);
    }
    *console_given = true;
    return true;
  }
  *taken = false;
  return true;
}

// A lone "-" and an empty argument count as operands. A negative number such as "-5" counts as an
// option, unless it is taken as an option's value or comes after "--".
bool is_option(const std::string& a) { return a.size() > 1 && a[0] == '-'; }

}  // namespace

// Parses in three stages: global options up to the first word, the command's name, then the rest
// against that command's table row. When it returns false, *out holds what was read before the
// mistake.
bool parse_args(const std::vector<std::string>& args, Parsed* out,
                std::string* error) {
  *out = Parsed();
  bool console_given = false;
  size_t i = 0;
  // Before the command: only the global options.
  for (; i < args.size() && is_option(args[i]); ++i) {
    bool taken = false;
    if (!global_option(args, &i, out, &console_given, error, &taken)) {
      return false;
    }
    // No command is known yet, so there is no row to look the option up in: "--limit 3 edit 5"
    // fails here, and so does a "--" before the command.
    if (!taken) {
      *error = "unknown option " + args[i] + " before the command";
      return false;
    }
  }
  if (i >= args.size()) {
    // --help or --version alone is a complete command line and succeeds with out->command still
    // null. --console alone is not, and is refused.
    if (out->help || out->version) return true;
    *error = "no command given";
    return false;
  }
  std::string name = args[i++];
  if (name == "help") {  // "help CMD" is "CMD --help"
    out->help = true;
    if (i >= args.size()) return true;
    name = args[i++];
  }
  // Suite commands stand in the table as two words with one blank, so "suite" and "add" are joined
  // to "suite add". The words must be adjacent: with an option between them the name stays
  // "suite", which no row has.
  if (name == "suite" && i < args.size() && !is_option(args[i])) {
    name += " " + args[i++];
  }
  for (const CommandSpec& c : commands()) {
    if (name == c.name) out->command = &c;
  }
  if (!out->command) {
    // "help suite" and "--help suite" get here. They succeed with a null command, as a plain
    // --help does, instead of failing for the missing second word.
    if (name == "suite" && out->help) return true;
    *error = name == "suite" ? "suite wants create, add, remove or list"
                             : "unknown command " + name;
    return false;
  }
  const CommandSpec& c = *out->command;
  // Set by "--". From then on even "--all" or "--help" is an operand, which lets an operand begin
  // with a dash.
  bool options_ended = false;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options_ended || !is_option(a)) {
      out->operands.push_back(a);
      continue;
    }
    if (a == "--") {
      options_ended = true;
      continue;
    }
    bool taken = false;
    // Asked before the command's own options, so that no row has to list the global ones. The call
    // may move i on to the value of --console.
    if (!global_option(args, &i, out, &console_given, error, &taken)) {
      return false;
    }
    if (taken) continue;
    // An argument with a single dash leaves opt empty and ends as unknown; -h was taken above.
    // "--limit=3" starts as "limit=3" and is split at the first =, so "--desc=a=b" has the value
    // "a=b".
    std::string opt = starts_with(a, "--") ? a.substr(2) : std::string();
    std::optional<std::string> value;
    size_t eq = opt.find('=');
    if (eq != std::string::npos) {
      value = opt.substr(eq + 1);
      opt = opt.substr(0, eq);
    }
    // An empty name is not looked up, so "-x" and "--=3" both give null. The message then shows
    // the argument as it was typed.
    const OptionSpec* option = opt.empty() ? nullptr : find_option(c, opt);
    if (!option) {
      *error = "unknown option " + a + " for " + c.name;
      return false;
    }
    // An option is stored in values or in flags depending on its kind, and one test covers both.
    // It comes before the value is read, so "--limit 3 --limit" is reported as given twice, not as
    // lacking a value.
    if (out->values.count(opt) || out->flags.count(opt)) {
      *error = "--" + opt + " given twice";
      return false;
    }
    if (!option->value) {
      // The optional tells "--json=" from "--json": the first has a value, though an empty one,
      // and is refused.
      if (value) {
        *error = "--" + opt + " takes no value";
        return false;
      }
      out->flags.insert(opt);
      continue;
    }
    if (!value) {
      // Only the end of the arguments makes a value missing. Otherwise the next argument is the
      // value whatever it looks like: "--desc --csv" stores "--csv" as the description.
      if (i + 1 >= args.size()) {
        *error = "--" + opt + " wants " + option->value;
        return false;
      }
      value = args[++i];
    }
    // Values are kept as text under the name without dashes; ranges and spellings are left to the
    // handlers, for instance through settings_form.
    out->values[opt] = *value;
  }
  // Leaving before the operand counts lets "edit --help" pass without a PROGRAM. Unknown and
  // repeated options have already been refused by then.
  if (out->help || out->version) return true;
  if (out->operands.size() < c.min_operands) {
    *error = std::string(c.name) + " wants " + c.operands;
    return false;
  }
  // The first operand too many has the index max_operands: "users 3 4" allows one, so operands[1],
  // the "4", is named.
  if (out->operands.size() > c.max_operands) {
    *error = "too many operands for " + std::string(c.name) + ": " +
             out->operands[c.max_operands];
    return false;
  }
  return true;
}

// Lines end with nl so that the caller chooses the line end. The list of commands comes from the
// table and follows it by itself; the options, exit statuses and files below it are fixed text
// that must be kept in step by hand.
std::string general_help(const std::string& nl) {
  std::string t = std::string("Usage: ") + kToolName +
                  " [--console DIR] COMMAND [OPTIONS]" + nl + nl +
                  "Administers QUORVA metering from a shell, on the files "
                  "of a console directory" + nl +
                  "(QUORVA.CFG and QUORVA.LMT; default: the current "
                  "directory)." + nl + nl + "Commands:" + nl;
  // The longest name sets the column, so the table is walked once before anything is printed. With
  // "suite create" and "suite remove" the width is 12.
  size_t width = 0;
  for (const CommandSpec& c : commands()) {
    width = std::max(width, std::string(c.name).size());
  }
  for (const CommandSpec& c : commands()) {
    std::string n = c.name;
    // Pads to two blanks beyond the longest name: "env" gets 12 - 3 + 2 = 11. Since width is the
    // maximum, the unsigned subtraction cannot wrap around.
    t += "  " + n + std::string(width - n.size() + 2, ' ') + c.summary + nl;
  }
  t += nl + "PROGRAM is a program number or a label as the list shows it." +
       nl + "'" + kToolName + " COMMAND --help' tells more about a command." +
       nl + nl + "Options:" + nl +
       "  --console DIR  the console directory (default: the current "
       "directory)" + nl +
       "  -h, --help     this help, or with a command that command's" + nl +
       "  --version      the version" + nl + nl +
       "Exit status:" + nl +
       "  0  done" + nl +
       "  1  refused or failed: one line on standard error says why" + nl +
       "  2  usage error: nothing was written" + nl + nl +
       "Environment:" + nl +
       "  QUORVA_DRIVES  DOS drive letters as directories, e.g. "
       "'F=/srv/apps;G=/srv/meter'" + nl +
       "                 (Linux; Z: is /); it wins over /etc/quorva/drives" +
       nl + nl +
       "Files:" + nl +
       "  QUORVA.CFG, QUORVA.LMT  in the console directory: the log "
       "directory, the table" + nl +
       "  /etc/quorva/drives      the drive letters when QUORVA_DRIVES is "
       "unset (Linux)" + nl +
       "  /usr/lib/quorva         the installed kit that setup copies "
       "(Linux; on Windows" + nl +
       "                          the directory of QUORVA-ADMIN.EXE)" + nl;
  return t;
}

std::string version_text(const std::string& nl) {
  return std::string(kToolName) + " (QUORVA) " + QUORVA_VERSION + nl +
         QUORVA_COPYRIGHT + nl + QUORVA_LICENSE + nl;
}

// Builds the text from the table row alone, so a new command needs no help code of its own.
std::string command_help(const CommandSpec& c, const std::string& nl) {
  std::string usage = std::string("Usage: ") + kToolName +
                      " [--console DIR] " + c.name;
  // Operands and details are tested for being empty, not for null, so a row without them must hold
  // "".
  if (*c.operands) usage += std::string(" ") + c.operands;
  if (!c.options.empty()) usage += " [OPTIONS]";
  std::string summary = c.summary;
  // Summaries are written in lower case without a final period to suit general_help's list. Here
  // "the suite's members" becomes "The suite's members."
  if (!summary.empty()) summary[0] = static_cast<char>(std::toupper(summary[0]));
  std::string t = usage + nl + nl + summary + "." + nl;
  if (*c.details) t += c.details + nl;
  if (!c.options.empty()) {
    t += nl + "Options:" + nl;
    // The heads are kept because the width is known only after the last one; heads[k] belongs to
    // c.options[k].
    size_t width = 0;
    std::vector<std::string> heads;
    for (const OptionSpec& o : c.options) {
      std::string h = std::string("--") + o.name;
      if (o.value) h += std::string(" ") + o.value;
      width = std::max(width, h.size());
      heads.push_back(h);
    }
    for (size_t k = 0; k < c.options.size(); ++k) {
      // For edit the heads are 9, 8 and 24 characters long, so "--limit N" gets 24 - 9 + 2 = 17
      // blanks and every help text begins after 28 characters.
      t += "  " + heads[k] + std::string(width - heads[k].size() + 2, ' ') +
           c.options[k].help + nl;
    }
  }
  return t;
}

}  // namespace cli
