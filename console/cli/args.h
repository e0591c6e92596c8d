// args.h: the administration tool's command line: which command, its
// options (named after the console's dialog fields) and its operands.
#ifndef QUORVA_CONSOLE_CLI_ARGS_H_
#define QUORVA_CONSOLE_CLI_ARGS_H_

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace cli {

struct Session;

struct OptionSpec {
  const char* name;  // without the dashes: "limit"
  const char* value; // the value's name in the help ("N"), null for a flag
  const char* help;
};

struct CommandSpec {
  const char* name;      // "status", "suite add"
  const char* operands;  // "PROGRAM", "[FILE]", ""
  size_t min_operands;
  size_t max_operands;
  const char* summary;   // one line for the list of commands
  const char* details;   // more lines for its --help, may be ""
  std::vector<OptionSpec> options;
  int (*run)(Session&);  // the handler: returns the exit status
};

struct Parsed {
  std::string console_dir;  // --console, empty for the current directory
  bool help = false;        // --help (or -h) anywhere
  const CommandSpec* command = nullptr;  // null: none given
  std::map<std::string, std::string> values;
  std::set<std::string> flags;
  std::vector<std::string> operands;

  bool flag(const std::string& name) const { return flags.count(name) > 0; }
  std::optional<std::string> value(const std::string& name) const {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
};

// Every command with its handler, in the order the general help lists
// them: a new command is one entry here and its handler.
const std::vector<CommandSpec>& commands();

// Parses the arguments after the program name. Options take their value as
// the next argument or after "=" ("--limit 3", "--limit=3"); "--" ends the
// options. --console and --help may stand anywhere. False, with *error
// saying what is wrong, for an unknown command or option, a missing value,
// an option given twice, or too few or too many operands (not checked when
// --help was given).
bool parse_args(const std::vector<std::string>& args, Parsed* out,
                std::string* error);

// The general help, and one command's.
std::string general_help(const std::string& newline);
std::string command_help(const CommandSpec& c, const std::string& newline);

inline constexpr const char* kToolName = "quorva-admin";

}  // namespace cli

#endif  // QUORVA_CONSOLE_CLI_ARGS_H_
