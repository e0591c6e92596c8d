// suite_commands.cc: suites from a shell: Install Suite, and the suite
// console's members (adding, removing, listing).
#include <cctype>

#include "console/cli/formats.h"
#include "console/cli/session.h"
#include "console/model/program_entry.h"
#include "console/admin/suites.h"

namespace cli {

namespace {

// Runs the suite commands on the session's shared state. Options are checked first, then the
// console is opened, with true by the commands that change something and false by the listing.
// Adding, removing and listing next go through open_suite(), after which s.state.members is the
// member table they work on. The two that change members end in close_suite(), which closes the
// suite console and reports both steps as one result. Creating a suite needs only the main program
// table.
std::string upper(std::string t) {
  for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return t;
}

// Opens the suite console of SUITE (an entry of Type 3) as the main list's
// Edit Metering does; 0 or the exit status after the message.
int open_suite(Session& s, const std::string& text) {
  uint16_t index = 0;
  if (int rc = find_program(s, text, &index)) return rc;
  // Without this check, a program of another type would reach open_suite_console() as if it were a
  // suite.
  if (s.state.programs.entries[index].type != console::kTypeSuite) {
    return s.fail(text + " is not a suite");
  }
  console::Outcome o = console::open_suite_console(s.state, index);
  if (!o.ok) return s.fail(o);
  // Messages from an opening that succeeded are shown as warnings, and the command goes on.
  for (const console::Message& m : o.messages) s.warn(m.text);
  return 0;
}

// The suite console closes after the change, writing its member list.
int close_suite(Session& s, console::Outcome o, const std::string& done) {
  // The close runs even when the change in `o` failed, so a refused change does not leave the
  // suite console open.
  console::Outcome closed = console::close_suite_console(s.state);
  for (const console::Message& m : closed.messages) o.messages.push_back(m);
  // A change that succeeded still counts as failed when the close fails with a message, so `done`
  // is not reported for it.
  if (o.ok && !closed.ok && !closed.messages.empty()) o.ok = false;
  return finish(s, o, done);
}

}  // namespace

int cmd_suite_create(Session& s) {
  console::ProgramForm f;
  if (!s.args.value("desc")) return s.usage("--desc is needed");
  if (int rc = text_option(s, "desc", console::kDescriptionMax, &f.description)) return rc;
  if (int rc = settings_form(s, &f)) return rc;
  if (int rc = open_console(s, true)) return rc;
  console::Outcome o = console::create_suite(s.state, f);
  if (!o.ok) return finish(s, o, "");
  const console::ProgramTable& t = s.state.programs;
  // The new suite is read back as the last entry, which relies on create_suite() appending it. The
  // o.ok check above must come first.
  const console::ProgramEntry& e = t.entries[t.count - 1];
  return finish(s, o, label_of(e) + " is suite " + std::to_string(e.program_number));
}

int cmd_suite_add(Session& s) {
  console::ProgramForm f;
  if (int rc = program_form(s, true, &f)) return rc;
  if (int rc = open_console(s, true)) return rc;
  if (int rc = open_suite(s, s.args.operands[0])) return rc;
  s.state.give_icon = s.host.give_icon;
  console::Outcome o = console::add_member(s.state, f);
  // The label is read while the suite console is still open, since close_suite() closes it before
  // the text is used.
  std::string suite = label_of(*console::open_suite_entry(s.state));
  return close_suite(s, o, f.program_name + " is metered in the suite " + suite);
}

int cmd_suite_remove(Session& s) {
  if (int rc = open_console(s, true)) return rc;
  if (int rc = open_suite(s, s.args.operands[0])) return rc;
  // MEMBER: its Program Name, or its position in the suite console's list
  // (from 1).
  const std::string& which = s.args.operands[1];
  const console::ProgramTable& m = s.state.members;
  int found = -1;
  // Case is ignored and the first match ends the loop, so of two members with the same name the
  // earlier one is taken.
  for (uint16_t i = 0; i < m.count && found < 0; ++i) {
    if (upper(console::field_text(m.entries[i].program_name)) ==
        upper(which)) {
      found = i;
    }
  }
  // A name wins over a position: a member named "2" is found above, and only an unmatched "2"
  // means the second member. At most three digits keeps std::stoi in range.
  if (found < 0 && !which.empty() &&
      which.find_first_not_of("0123456789") == std::string::npos && which.size() < 4) {
    int pos = std::stoi(which);
    // "3" becomes index 2; "0" or a number past the count leaves found at -1.
    if (pos >= 1 && pos <= m.count) found = pos - 1;
  }
  std::string suite = label_of(*console::open_suite_entry(s.state));
  if (found < 0) {
    console::close_suite_console(s.state);
    return s.fail("the suite " + suite + " has no member " + which);
  }
  // Copied before the removal, because `m` refers to the live table that remove_member() changes.
  std::string name = console::field_text(m.entries[found].program_name);
  console::Outcome o = console::remove_member(s.state, static_cast<uint16_t>(found));
  return close_suite(s, o, "metering removed from " + name + " of the suite " + suite);
}

int cmd_suite_list(Session& s) {
  if (int rc = open_console(s, false)) return rc;
  if (int rc = open_suite(s, s.args.operands[0])) return rc;
  const console::ProgramTable& m = s.state.members;
  std::vector<std::vector<std::string>> cells = {
      {"MEMBER", "PROGRAM", "TYPE", "PATH", "DESCRIPTION"}};
  // The numbers start at 1, matching the positions cmd_suite_remove() accepts.
  for (uint16_t i = 0; i < m.count; ++i) {
    const console::ProgramEntry& e = m.entries[i];
    std::string type = console::type_name(e.type);
    while (!type.empty() && type.back() == ' ') type.pop_back();
    cells.push_back({std::to_string(i + 1), console::field_text(e.program_name),
                     type, console::field_text(e.program_path),
                     console::field_text(e.description)});
  }
  for (const std::string& l : aligned_columns(cells, {true})) s.line(l);
  return kExitOk;
}

}  // namespace cli
