// change_commands.cc: the commands that change metering: install, edit,
// remove, clear, drop, and the console directory's setup and QUORVA.ENV.
#include <cctype>

#include "console/admin/clearing.h"
#include "console/cli/session.h"
#include "console/model/config.h"
#include "console/admin/edit.h"
#include "console/admin/guard.h"
#include "console/admin/install.h"
#include "console/model/refresh.h"
#include "console/admin/remove.h"
#include "console/admin/repair.h"
#include "console/admin/suites.h"
#include "metering/names.h"
#include "metering/program_record.h"

namespace cli {

namespace {

// The cast matters: toupper is undefined for a negative value, which a byte above 127 is where
// char is signed.
std::string upper(std::string t) {
  for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return t;
}

// True for a drive letter form ("F:\APPS", also "F:") and for a leading backslash; "/srv/apps" and
// "apps" are host paths. program_form uses it to decide whether the case may be changed.
bool is_dos_path(const std::string& p) {
  return (p.size() >= 2 && p[1] == ':') || (!p.empty() && p[0] == '\\');
}

// --platform: the system whose kit's stub the program gets.
int platform_option(Session& s, console::StubSystem* system) {
  // Without the option *system keeps what the caller put there, so cmd_edit's kUnknown stays.
  std::optional<std::string> p = s.args.value("platform");
  if (!p) return 0;
  std::string u = upper(*p);
  if (u == "LINUX") {
    *system = console::StubSystem::kLinux;
  } else if (u == "WINDOWS") {
    *system = console::StubSystem::kWindows;
  } else {
    return s.usage("--platform wants linux or windows");
  }
  return 0;
}

}  // namespace

// Fills the form from the options without opening the console, so a mistake on the command line is
// found before the share is touched. Returns 0 to go on, else the exit status. A member's form
// gets no settings, as these come from its suite.
int program_form(Session& s, bool member, console::ProgramForm* f) {
  if (!s.args.value("name") || !s.args.value("path")) {
    return s.usage("--name and --path are needed");
  }
  if (int rc = text_option(s, "name", console::kProgramNameMax, &f->program_name)) return rc;
  if (int rc = text_option(s, "path", console::kProgramPathMax, &f->program_path)) return rc;
  if (int rc = text_option(s, "desc", console::kDescriptionMax, &f->description)) return rc;
  if (int rc = text_option(s, "module", console::kModuleNameMax, &f->module_name)) return rc;
  // The dialog's edits show the name and path in capitals; a host path
  // keeps its case, which its directories have on disk.
  f->program_name = upper(f->program_name);
  // "f:\apps" becomes "F:\APPS", while "/srv/Apps" stays as typed.
  if (is_dos_path(f->program_path)) f->program_path = upper(f->program_path);
  if (std::optional<std::string> t = s.args.value("type")) {
    std::string u = upper(*t);
    if (u != "DOS" && u != "WIN") return s.usage("--type wants DOS or WIN");
    f->type = u == "DOS" ? console::kTypeDos : console::kTypeWin;
  }
  if (int rc = platform_option(s, &f->system)) return rc;
  if (member) return 0;
  return settings_form(s, f);
}

// Options that were not given leave their optional empty, and the form then keeps the default it
// came with. The numbers go back to text because the form holds them as the dialog's edit fields
// do.
int settings_form(Session& s, console::ProgramForm* f) {
  std::optional<int> limit, scan, timeout;
  if (int rc = number_option(s, "limit", 0, 32767, &limit)) return rc;
  if (int rc = number_option(s, "scan", 0, 127, &scan)) return rc;
  std::optional<std::string> tv = s.args.value("timeout");
  // "none" in any case is not parsed as a number: timeout stays empty and the form's own value
  // stands.
  if (tv && upper(*tv) != "NONE") {
    if (int rc = number_option(s, "timeout", 0, 127, &timeout)) return rc;
  }
  if (limit) f->limit = std::to_string(*limit);
  if (scan) f->scan_time = std::to_string(*scan);
  if (timeout) f->timeout = std::to_string(*timeout);
  if (int rc = switch_option(s, "log", &f->reporting_log_on)) return rc;
  // suite create has no --virus, so for a suite this is never true and the field is left alone.
  if (s.args.value("virus")) {
    if (int rc = switch_option(s, "virus", &f->virus_detection_on)) return rc;
  }
  if (int rc = switch_option(s, "violations", &f->allow_violations_on)) return rc;
  return 0;
}

// Turns an operation's outcome into the exit status. On success the messages become warnings and
// the done line follows, unless it is empty.
int finish(Session& s, const console::Outcome& o, const std::string& done) {
  if (!o.ok) return s.fail(o);
  for (const console::Message& m : o.messages) {
    // An operation can report ok although the table could not be saved; that counts as a failure
    // here. The whole list is searched before the first warning, so the done line is not printed
    // in that case.
    if (m.text == console::kTableSaveError) return s.fail(o);
  }
  for (const console::Message& m : o.messages) s.warn(m.text);
  if (!done.empty()) s.line(done);
  return kExitOk;
}

std::string label_of(const console::ProgramEntry& e) {
  // Trailing blanks are cut so that the label can stand in the middle of a sentence.
  std::string l = console::entry_label(e);
  while (!l.empty() && l.back() == ' ') l.pop_back();
  return l;
}

namespace {

// Changes a suite's Limit by the same steps as the suite console: open, store, close. The order
// matters, because opening fills the member table that closing writes back.
int edit_suite(Session& s, uint16_t index, int limit) {
  console::Outcome o = console::open_suite_console(s.state, index);
  // A refused open must return before the close below, which would otherwise write an empty list
  // over members that could not be read.
  if (!o.ok) return s.fail(o);
  for (const console::Message& m : o.messages) s.warn(m.text);
  o = console::store_suite_limit(s.state, std::to_string(limit));
  // Closed even when storing failed. Its messages are joined to those of the store, so that finish
  // sees both.
  console::Outcome closed = console::close_suite_console(s.state);
  for (const console::Message& m : closed.messages) o.messages.push_back(m);
  const console::ProgramEntry& e = s.state.programs.entries[index];
  return finish(s, o, label_of(e) + " has the limit " + std::to_string(e.limit));
}

}  // namespace

int cmd_install(Session& s) {
  console::ProgramForm f;
  if (int rc = program_form(s, false, &f)) return rc;
  if (int rc = open_console(s, true)) return rc;
  s.state.give_icon = s.host.give_icon;
  console::Outcome o = console::install_program(s.state, f);
  // Without a new entry, count - 1 below would name some other program, or wrap around in an empty
  // table.
  if (!o.ok) return finish(s, o, "");
  const console::ProgramTable& t = s.state.programs;
  const console::ProgramEntry& e = t.entries[t.count - 1];
  return finish(s, o,
                label_of(e) + " is metered as program " +
                    std::to_string(e.program_number));
}

int cmd_edit(Session& s) {
  bool update = s.args.flag("update");
  std::optional<int> limit;
  if (int rc = number_option(s, "limit", 0, 32767, &limit)) return rc;
  // From here on at least one of limit and update is set, which the suite branch below relies on.
  if (!limit && !update) return s.usage("give --limit, --update or both");
  console::StubSystem system = console::StubSystem::kUnknown;
  if (int rc = platform_option(s, &system)) return rc;
  if (s.args.value("platform") && !update) {
    return s.usage("--platform goes with --update");
  }
  if (int rc = open_console(s, true)) return rc;
  uint16_t index = 0;
  if (int rc = find_program(s, s.args.operands[0], &index)) return rc;
  console::ProgramEntry& e = s.state.programs.entries[index];
  if (e.type == console::kTypeSuite) {
    if (update) return s.usage("a suite has no stub copy to renew");
    // limit holds a value here: update was refused just above, and a call with neither was refused
    // before the console was opened.
    return edit_suite(s, index, *limit);
  }
  // UPDATE stores the Limit shown, which is the entry's own unless changed.
  std::string text = std::to_string(limit ? *limit : e.limit);
  s.state.give_icon = s.host.give_icon;
  console::Outcome o = update ? console::update_stub(s.state, index, text, system)
                              : console::store_limit(s.state, index, text);
  // e refers to the table's entry and is read after the operation, so the line shows the Limit now
  // in force.
  return finish(s, o,
                label_of(e) + " has the limit " + std::to_string(e.limit) +
                    (update ? " and a fresh stub copy" : ""));
}

namespace {

// An operation of the console on the entry PROGRAM names; the line said
// after it names the entry by its label.
int on_entry(Session& s, bool for_change,
             console::Outcome (*op)(console::ConsoleState&, uint16_t),
             const std::string& before, const std::string& after) {
  if (int rc = open_console(s, for_change)) return rc;
  uint16_t index = 0;
  if (int rc = find_program(s, s.args.operands[0], &index)) return rc;
  // The label is copied before op runs, because remove_metering and drop_entry take the entry out
  // of the table and the index then no longer names it.
  std::string label = label_of(s.state.programs.entries[index]);
  return finish(s, op(s.state, index), before + label + after);
}

}  // namespace

int cmd_remove(Session& s) {
  return on_entry(s, true, console::remove_metering, "metering removed from ", "");
}

int cmd_clear(Session& s) {
  bool all = s.args.flag("all");
  // The two sides are equal when both PROGRAM and --all are given (true, true) or neither is
  // (false, false); both cases are refused.
  if (all == !s.args.operands.empty()) return s.usage("give PROGRAM or --all");
  if (int rc = refuse_unless_administrator(s)) return rc;
  // Clearing changes only the statistics files, nothing of the table a
  // running console holds: it needs no lock.
  if (!all) return on_entry(s, false, console::clear_log, "the counters of ", " are cleared");
  if (int rc = open_console(s, false)) return rc;
  // An empty table is no failure: the command ends with status 0 and prints nothing.
  if (s.state.programs.count == 0) return kExitOk;
  return finish(s, console::clear_all_logs(s.state),
                "the counters of every entry are cleared");
}

namespace {

// on_entry takes an operation with two parameters; guard_on and guard_off fix the third one of
// guard_program.
console::Outcome guard_on(console::ConsoleState& st, uint16_t i) {
  return console::guard_program(st, i, true);
}
console::Outcome guard_off(console::ConsoleState& st, uint16_t i) {
  return console::guard_program(st, i, false);
}

}  // namespace

int cmd_guard(Session& s) {
  if (s.args.flag("off")) {
    return on_entry(s, true, guard_off, "", " can be started directly again");
  }
  return on_entry(s, true, guard_on, "", " runs only through its stub");
}

int cmd_drop(Session& s) {
  return on_entry(s, true, console::drop_entry, "",
                  " is no longer listed; its files are as they were");
}

namespace {

// setup --repair: the share's files as a share set up now has them.
int repair(Session& s) {
  // These belong to setting up a share. They are refused rather than ignored, so that nobody
  // believes --repair worked on the directory given.
  if (!s.args.operands.empty() || s.args.value("kit") || s.args.flag("force")) {
    return s.usage("--repair takes no LOGDIR, --kit or --force: it works on "
                   "the log directory QUORVA.CFG names");
  }
  if (int rc = open_console(s, false)) return rc;
  console::RepairResult r =
      console::repair_share(s.state, s.args.flag("append-only"));
  for (const std::string& line : r.done) s.line(line);
  for (const std::string& problem : r.problems) s.warn(problem);
  if (r.done.empty() && r.problems.empty()) {
    s.line("nothing to repair in " + s.state.log_dir);
  }
  // One problem is enough for status 1, even when other repairs were done and listed.
  return r.problems.empty() ? kExitOk : kExitFailed;
}

}  // namespace

int cmd_setup(Session& s) {
  // Stands before the branch to repair, so that it covers both forms of setup.
  if (int rc = refuse_unless_administrator(s)) return rc;
  if (s.args.flag("repair")) return repair(s);
  if (s.args.flag("append-only")) return s.usage("--append-only goes with --repair");
  if (s.args.operands.empty()) return s.usage("give LOGDIR, or --repair");
  std::string cfg = config_path(s);
  const std::string& input = s.args.operands[0];
  // Every workstation's stubs find the log directory by this path: one
  // relative to where the tool ran would name nothing for them.
  bool full = (input.size() >= 3 && input[1] == ':' &&
               (input[2] == '\\' || input[2] == '/')) ||
              (!input.empty() && (input[0] == '/' || input[0] == '\\'));
  // "F:\METER", "/srv/meter" and "\\SRV\VOL" pass; "meter", "F:" and "F:METER" do not, as they
  // depend on a current directory.
  if (!full) return s.usage("LOGDIR wants a full path (F:\\METER, /srv/meter)");
  // Only the part before the first blank is measured: "/srv/my meter" counts as the 7 characters
  // of "/srv/my".
  if (input.find_first_not_of(' ') == std::string::npos ||
      input.substr(0, input.find(' ')).size() > console::kLogDirMax) {
    return s.usage("LOGDIR wants a directory of at most 99 characters");
  }
  std::string kit = s.args.value("kit").value_or(s.host.installed_kit_dir);
  // Only a kit named by the user is checked here. A missing installed kit matters only if
  // templates are lacking, which the check below finds out.
  if (s.args.value("kit") && !plat::path_exists(kit)) {
    return s.usage("--kit names no directory: " + kit);
  }
  if (plat::path_exists(cfg)) {
    if (!s.args.flag("force")) {
      return s.fail(cfg + " exists: give --force to name another log directory");
    }
    // A QUORVA.CFG that cannot be locked is set up anew all the same.
    console::take_tool_lock(cfg, console::kToolLockWaitMs, &s.lock);
    // Only these two states, where another console or tool holds the lock, stop the setup. The
    // lock is kept in the session, so it outlasts this block and covers the writing below.
    if (s.lock.state == console::ConsoleLockState::kBusy ||
        s.lock.state == console::ConsoleLockState::kToolBusy) {
      return lock_result(s, cfg);
    }
  }
  // The templates first, whole or not at all; QUORVA.CFG last, so that a
  // setup that could not finish leaves no configuration to be forced.
  auto names = [](const std::vector<std::string>& list) {
    std::string text;
    for (const std::string& n : list) text += (text.empty() ? "" : ", ") + n;
    return text;
  };
  // This only looks; copied carries what was found on to copy_kit_templates, which does the
  // writing.
  console::KitCopy copied = console::check_kit_templates(s.state, kit);
  if (!copied.lacking.empty()) {
    return s.fail("the console directory lacks " + names(copied.lacking) +
                  (kit.empty() ? " and no kit was given"
                               : " and " + kit + " has no whole copy") +
                  ": nothing was written");
  }
  std::string log_dir = console::setup_log_directory(input);
  if (log_dir.empty()) return s.usage("LOGDIR names no directory");
  // An empty name stands for the current directory, which needs no creating. A missing one is made
  // before the copy, since the templates go into it.
  std::string dir = s.state.console_dir;
  // Every user reads it (status, doctor), whatever this user's umask.
  if (!dir.empty() && !plat::path_exists(dir)) plat::make_public_directory(dir);
  console::copy_kit_templates(s.state, kit, &copied);
  if (!copied.failed.empty()) {
    return s.fail("cannot copy " + names(copied.failed) + " from " + kit +
                  " (is the disk full?): " + cfg + " was not written");
  }
  // Reached only with all templates in place; a failed copy has returned above and left an
  // existing QUORVA.CFG as it was.
  console::ConfigWrite w = console::write_config(cfg, log_dir);
  if (w != console::ConfigWrite::kOk) return s.fail(console::config_write_message(w));
  // A new QUORVA.ENV names no identity variable, so that every start logs
  // its user's login name; an existing one stays as it is. A log
  // directory out of reach now shows at the first install.
  metering::EnvNames env_names;
  console::open_env(log_dir, &env_names);
  s.line(cfg + " names the log directory " + log_dir);
  return kExitOk;
}

int cmd_env(Session& s) {
  // Needs only QUORVA.CFG to find the log directory, so the console and its table are not opened.
  set_console_dir(s);
  std::string cfg = config_path(s);
  std::string log_dir;
  if (int rc = console::read_config(cfg, &log_dir)) {
    return s.fail("cannot read " + cfg + " (" + plat::dos_error_text(rc) + ")");
  }
  std::string path = metering::env_file_name(log_dir);
  metering::EnvNames names;
  bool change = s.args.value("user-var") || s.args.value("info-var");
  // A failed read ends the command only when nothing is to be changed and the file exists. A file
  // that is not there yet is shown with the initial names.
  if (int rc = metering::read_env_file(path, &names); rc != 0 && !change &&
                                                     plat::path_exists(path)) {
    return s.fail("cannot read " + path + " (" + plat::dos_error_text(rc) + ")");
  }
  if (change) {
    // Asked only for a change, so that any user can look at the names.
    if (int rc = refuse_unless_administrator(s)) return rc;
    // names already holds what the file had, so with --user-var alone the other variable is
    // written back unchanged.
    if (int rc = text_option(s, "user-var", metering::kEnvNameMax, &names.user_id_var)) return rc;
    if (int rc = text_option(s, "info-var", metering::kEnvNameMax, &names.extra_info_var)) return rc;
    if (!console::save_env(log_dir, names)) {
      return s.fail("ERROR Unable to write Quorva Environment File");
    }
  }
  // Both names are printed after a change as well, which shows what was stored.
  s.line("user-var: " + names.user_id_var);
  s.line("info-var: " + names.extra_info_var);
  return kExitOk;
}

}  // namespace cli
