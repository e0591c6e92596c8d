// tool_run.h: running the administration tool (and the standard parsers
// that read its output) as real processes, with standard output and
// standard error caught in files; the same natively and under Wine.
#ifndef QUORVA_TESTS_CONSOLE_CLI_TOOL_RUN_H_
#define QUORVA_TESTS_CONSOLE_CLI_TOOL_RUN_H_

#include <string>
#include <vector>

namespace admintest {

struct Result {
  int rc = -1;
  std::string out;
  std::string err;
};

// The tool of this build (quorva-admin, or QUORVA-ADMIN.EXE beside a
// Windows test).
std::string tool_path();

// Runs `program` with `args`, standard input from `input` (none when
// empty), and returns its exit status and both outputs. Standard output
// goes to `out_file` instead when one is given (a device, say; then
// Result::out is empty).
Result run_program(const std::string& program, const std::vector<std::string>& args,
                const std::string& input = "", const std::string& out_file = "");

// Runs the tool with --console `console_dir` before the arguments.
Result run_tool(const std::string& console_dir, const std::vector<std::string>& args,
                const std::string& out_file = "");

// Runs a program of the host (a Unix path), also from under Wine, where it
// runs through the host's shell with its files in a host directory; a
// script, when given, goes to a file that "@script" in the arguments names.
Result run_host_program(const std::string& program, std::vector<std::string> args,
                        const std::string& input = "", const std::string& script = "");

// Runs Python 3 (the host's, also from under Wine) on `script` with
// `input` as its standard input; its output, or the failure in err.
Result run_python(const std::string& script, const std::string& input);

// The host's promtool checking `exposition` (standard input).
Result run_promtool_check(const std::string& exposition);

// The exit status and both outputs, for a failed check's message.
std::string run_text(const Result& r);

// The output without its line ends, one element per line ("\n" or "\r\n").
std::vector<std::string> lines_of(const std::string& text);

}  // namespace admintest

#endif  // QUORVA_TESTS_CONSOLE_CLI_TOOL_RUN_H_
