// Child programs: exit codes, arguments, redirections, start failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace {

// Each argument is quoted separately and joined with blanks, so an empty argument still takes its
// place in the tail as a quoted empty string.
std::string child_tail(const std::string& name,
                       const std::vector<std::string>& args) {
  std::string tail = "--child " + name;
  for (const std::string& a : args) tail += " " + plat::quote_argument(a);
  return tail;
}

TEST_CHILD(exit_with) { return std::stoi(args.at(0)); }

// Writes its arguments, one per line, to the file named first.
TEST_CHILD(write_args) {
  std::string out;
  // Starts at 1 because the first argument is the output file. The brackets make empty arguments
  // and blanks at the ends visible in the comparison.
  for (size_t i = 1; i < args.size(); ++i) out += "[" + args[i] + "]\n";
  testsupport::write_text(args.at(0), out);
  return 0;
}

// Copies standard input to standard output, upper-casing it.
TEST_CHILD(upcase) {
  // An int and not a char, so that a byte of 255 is not taken for EOF.
  int c;
  while ((c = std::getchar()) != EOF) {
    std::putchar(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  std::fflush(stdout);
  return 0;
}

TEST(RunChildTest, ExitCodesComeBackAsTheLowByte) {
  for (int code : {0, 1, 42, 255}) {
    plat::ChildResult r;
    // Neither preset is an expected result, so both fields must really be written, even for code
    // 0. The codes include both ends of a byte, 0 and 255.
    r.exit_code = -1;
    r.how = -1;
    ASSERT_EQ(plat::run_child(plat::executable_path(),
                              child_tail("exit_with", {std::to_string(code)}),
                              {}, &r),
              0);
    EXPECT_EQ(r.how, plat::kEndNormal);
    EXPECT_EQ(r.exit_code, code);
  }
}

TEST(RunChildTest, QuotedArgumentsArriveIntact) {
  const std::vector<std::string> args = {
      "plain",        "with space",       "",
      "quote\"in",    "trailing\\",       "two\\\\ \"q\"",
      "tab\there",    "\\\\server\\share", "a\\\"b",
      "<>|&",         "end\\\\",          "C:\\Program Files\\"};
  // Each argument quoted and split back gives itself, here and in the child.
  for (const std::string& a : args) {
    // Checking quoting and splitting within this process first shows whether a later mismatch
    // comes from them or from starting the child.
    std::vector<std::string> back =
        plat::split_command_tail(plat::quote_argument(a));
    ASSERT_EQ(back.size(), 1u) << a;
    EXPECT_EQ(back[0], a);
  }
  testsupport::TempDir dir;
  std::string out = dir.join("args.txt");
  // The output path goes first, where write_args expects it, and is left out of what the child
  // writes back.
  std::vector<std::string> all = {out};
  all.insert(all.end(), args.begin(), args.end());
  plat::ChildResult r;
  ASSERT_EQ(plat::run_child(plat::executable_path(),
                            child_tail("write_args", all), {}, &r),
            0);
  EXPECT_EQ(r.exit_code, 0);
  std::string expected;
  for (const std::string& a : args) expected += "[" + a + "]\n";
  EXPECT_EQ(testsupport::read_text(out), expected);
}

TEST(RunChildTest, SplitFollowsTheRuntimeRules) {
  using V = std::vector<std::string>;
  // Backslashes are special only before a quote. One makes the quote literal, so a\"b gives a"b.
  // Two become one and the quote then opens a quoted part, so a\\"b c" gives a\b c. In a\b the
  // backslash stays.
  struct Case {
    const char* tail;
    V args;
  } cases[] = {
      {"", V{}},
      {"  a\t b  ", V{"a", "b"}},
      {"\"a b\" c", V{"a b", "c"}},
      {"\"\"", V{""}},
      {"a\\\"b", V{"a\"b"}},
      {"a\\\\\"b c\"", V{"a\\b c"}},
      {"a\\b", V{"a\\b"}},
      {"x\"y z\"w", V{"xy zw"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plat::split_command_tail(c.tail), c.args) << c.tail;
  }
}

TEST(RunChildTest, StandardHandlesCanBeRedirectedToFiles) {
  testsupport::TempDir dir;
  std::string in_path = dir.join("in.txt"), out_path = dir.join("out.txt");
  testsupport::write_text(in_path, "metered start");
  plat::File in, out;
  // The default mode is enough to read an existing file; the output file needs write access and
  // creation spelled out.
  plat::OpenMode read_mode;
  ASSERT_EQ(plat::open_file(in_path, read_mode, &in), 0);
  plat::OpenMode write_mode;
  write_mode.access = plat::Access::kWrite;
  write_mode.disposition = plat::Disposition::kCreateAlways;
  ASSERT_EQ(plat::open_file(out_path, write_mode, &out), 0);
  // Holds pointers to the File objects, so `in` and `out` must stay alive and open until run_child
  // returns. Standard error is not redirected.
  plat::StdHandles handles;
  handles.in = &in;
  handles.out = &out;
  plat::ChildResult r;
  ASSERT_EQ(plat::run_child(plat::executable_path(), child_tail("upcase", {}),
                            handles, &r),
            0);
  EXPECT_EQ(r.exit_code, 0);
  // Our handle to the output is still open after the child has ended, and is closed before the
  // file is read back by name.
  plat::close_file(out);
  EXPECT_EQ(testsupport::read_text(out_path), "METERED START");
}

TEST(RunChildTest, AMissingProgramIsNotAChildThatRan) {
  testsupport::TempDir dir;
  plat::ChildResult r;
  r.exit_code = 77;
  EXPECT_EQ(plat::run_child(dir.join("NOPROG.EXE"), "", {}, &r),
            plat::kErrFileNotFound);
  EXPECT_EQ(r.exit_code, 77) << "result untouched";
  // Here the directory is missing too. The test asks only for some error and does not fix which
  // one.
  EXPECT_NE(plat::run_child(dir.join("NODIR") + "\\PROG.EXE", "", {}, &r), 0);
}

TEST(SpawnProcessTest, WaitGivesTheExitStatus) {
  plat::Process p = testsupport::spawn_child("exit_with", {"7"});
  plat::ChildResult r;
  // The exit code comes back twice, as the return value and in the result, and the two must agree.
  EXPECT_EQ(plat::wait_process(p, &r), 7);
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(r.how, plat::kEndNormal);
  EXPECT_NE(plat::current_process_id(), 0);
  // A program that does not exist must be reported by spawn_process itself and not by a later
  // wait.
  plat::Process none;
  EXPECT_NE(plat::spawn_process("/nonexistent/prog", {}, &none), 0);
}

}  // namespace
