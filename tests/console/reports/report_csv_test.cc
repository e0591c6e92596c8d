// The export as a spreadsheet program reads it: Python's csv module takes
// the written file back, and every line has the header's columns.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/reports/limit_report.h"
#include "tests/support/shell_posix.h"
#include "tests/support/test_support.h"

namespace console {
namespace {

// Writes a header and two entries through the export code, then has python3 parse the file and
// compares column counts and three text fields with the values put in.
std::string run(const std::string& command) { return testsupport::run_shell(command).out; }

TEST(ExportCsvTest, PythonReadsTheHeadersColumnsBack) {
  testsupport::TempDir dir;
  std::string path = dir.join("19950305.CSV");
  ProgramEntry word = empty_entry();
  set_field(word.program_name, sizeof word.program_name, "WINWORD.EXE");
  set_field(word.program_path, sizeof word.program_path, "F:\\APPS,OLD");
  set_field(word.description, sizeof word.description, "Word, Version 6");
  word.type = kTypeWin;
  ProgramEntry quoted = empty_entry();
  set_field(quoted.program_name, sizeof quoted.program_name, "Q.EXE");
  set_field(quoted.description, sizeof quoted.description, "the \"best\", ok");
  // The path and the description of word hold commas and quoted holds both a comma and quote
  // marks, so a missing quote would change a row's count of 11.
  ASSERT_EQ(write_export(path, export_lines(std::vector{word, quoted})), 0);

  const char* script =
      "import csv, sys\n"
      "rows = list(csv.reader(open(sys.argv[1], newline='')))\n"
      "print(*[len(r) for r in rows], sep=',')\n"
      "print(rows[1][2]); print(rows[1][3]); print(rows[2][3])\n";
  // The quoted 'PY' keeps the shell from expanding anything in the script. The path stands in
  // single quotes, so it must contain none.
  std::string out = run("python3 -c \"$(cat <<'PY'\n" + std::string(script) +
                        "PY\n)\" '" + path + "'");
  EXPECT_EQ(out, "11,11,11\nF:\\APPS,OLD\nWord, Version 6\nthe \"best\", ok\n");
}

}  // namespace
}  // namespace console
