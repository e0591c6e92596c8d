// exec_test.cc: finding and starting programs the way the DOS command
// interpreter does: name resolution, program lookup and PATH, the command
// processor, redirections, and the execution statuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "stub/exec.h"
#include "tests/stub/share.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::write_text;

// A file the child wrote through its standard output, without the CRs a
// Windows C runtime adds in text mode.
std::string read_text(const std::string& path) {
  std::string t = testsupport::read_text(path), out;
  for (char c : t) {
    if (c != '\r') out.push_back(c);
  }
  return out;
}

// Restores a variable (or its absence) when it goes away.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const std::optional<std::string>& value)
      : name_(name) {
    std::string old;
    // The old value is read before anything is changed. A variable that was set but empty leaves
    // old_ holding an empty string, while one that was not set leaves old_ without a value, so the
    // destructor can tell the two apart.
    if (plat::get_env(name, &old)) old_ = old;
    // No value means the variable is removed for the scope, which is different from setting it to
    // an empty string.
    if (value) {
      plat::set_env(name, *value);
    } else {
      plat::unset_env(name);
    }
  }
  // Nested guards must end in reverse order of creation, as block scope gives, or a later restore
  // would bring back a value set by the other guard.
  ~ScopedEnv() {
    if (old_) {
      plat::set_env(name_, *old_);
    } else {
      plat::unset_env(name_);
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Each test works in a fresh directory made current for its run.
class ExecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory comes back without its drive letter, so the drive is saved separately;
    // TearDown needs both to build the way back.
    ASSERT_TRUE(plat::get_current_directory(0, &saved_dir_) == 0);
    saved_drive_ = plat::current_drive();
    ASSERT_EQ(plat::change_directory(dir()), 0);
    // Canonical form of the directory, as resolution gives it.
    std::string rest;
    ASSERT_EQ(plat::get_current_directory(0, &rest), 0);
    // Drives count from 1, so 3 gives 'C', and a rest of "TMP\X" makes "C:\TMP\X\". The closing
    // backslash lets the tests append a file name directly.
    here_ = std::string(1, static_cast<char>('A' + plat::current_drive() - 1)) +
            ":\\" + rest + "\\";
  }
  void TearDown() override {
    // Drive and directory go back in one call, because the path carries both. This happens before
    // tmp_ is destroyed, since Windows does not remove a directory that is still current.
    plat::change_directory(
        std::string(1, static_cast<char>('A' + saved_drive_ - 1)) + ":\\" +
        saved_dir_);
  }
  // Used to build input names; expected results are built from here_ instead, which is the
  // spelling the system itself reports.
  std::string dir() const { return stubtest::dos(tmp_.path()); }
  std::string file(const std::string& name) const { return dir() + "\\" + name; }
  // An empty file is enough where a test only looks names up. Tests that really start something
  // need program().
  void touch(const std::string& name) { write_text(file(name), ""); }
  void mkdir(const std::string& name) { plat::make_directory(file(name)); }
  // A copy of the test program under `name`, runnable as a program.
  void program(const std::string& name) {
    // Throws when the target already exists or the copy fails, which ends the test as a failure.
    std::filesystem::copy_file(stubtest::test_program(), tmp_.join(name));
  }

  testsupport::TempDir tmp_;
  std::string here_;  // "D:\...\" of the test directory

 private:
  std::string saved_dir_;
  int saved_drive_ = 0;
};

TEST_F(ExecTest, ResolutionErrors) {
  // The names count the leading backslash: 65 letters make a directory part of 66 characters,
  // which still fits, and 66 letters make 67, one too many. The one that fits fails later, because
  // the directory does not exist.
  const std::string long66(65, 'A'), long67(66, 'A');
  struct Case {
    std::string name;
    int result;
  };
  const Case cases[] = {
      {"1:PROG", stub::kResErrInvalidDrive},
      {"[:PROG", stub::kResErrCurrentDir},   // passes as a drive, has none
      {"..X", stub::kResErrInvalidName},
      {"\\" + long67 + "\\PROG", stub::kResErrTooLong},
      {"\\" + long66 + "\\PROG", stub::kResErrNoDirectory},  // fits
      {"NODIR\\PROG", stub::kResErrNoDirectory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resolution rewrites its argument in place, so each case works on a copy.
    std::string b = c.name;
    EXPECT_EQ(stub::resolve_name(&b, stub::ResolveMode::kFile), c.result);
    // A failed resolution must leave the buffer empty, not half resolved.
    EXPECT_TRUE(b.empty());
  }
}

TEST_F(ExecTest, ResolutionFlagsAndCanonicalPaths) {
  mkdir("SUB");
  touch("FILE.TXT");
  struct Case {
    std::string name;
    stub::ResolveMode mode;
    // Bits named in neither mask are not checked, so a case states just what matters to it.
    int flags_set;    // these bits must be set
    int flags_clear;  // and these clear
    std::string path;
  };
  using M = stub::ResolveMode;
  // The same "SUB" is a plain name in kFile mode, but in kAcceptDirectory mode it loses the name
  // flag and gains a closing backslash. "F*.TXT" does not report a found file although FILE.TXT
  // matches it.
  const Case cases[] = {
      {"SUB\\..\\FILE.TXT", M::kFile,
       stub::kResName | stub::kResExtension | stub::kResDirectory |
           stub::kResFileFound,
       stub::kResWildcard | stub::kResDrive, here_ + "FILE.TXT"},
      {"FILE.TXT", M::kFile, stub::kResFileFound, stub::kResDirectory,
       here_ + "FILE.TXT"},
      {"NOFILE.TXT", M::kFile, stub::kResName | stub::kResExtension,
       stub::kResFileFound, here_ + "NOFILE.TXT"},
      {"F*.TXT", M::kFile, stub::kResWildcard, stub::kResFileFound,
       here_ + "F*.TXT"},
      {"SUB", M::kFile, stub::kResName, stub::kResFileFound, here_ + "SUB"},
      {"SUB", M::kAcceptDirectory, stub::kResDirectory | 0x1000,
       stub::kResFileFound | stub::kResName, here_ + "SUB\\"},
      {".", M::kAcceptDirectory, stub::kResDirectory | 0x1000, stub::kResName,
       here_},
      {"SUB\\..", M::kAcceptDirectory, stub::kResDirectory | 0x1000,
       stub::kResName, here_},
      {"SUB\\...", M::kAcceptDirectory, stub::kResDirectory | 0x1000,
       stub::kResName, std::string()},  // two levels up from SUB
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string b = c.name;
    int flags = stub::resolve_name(&b, c.mode);
    // Checked before the masks, because a negative result has its high bits set and could satisfy
    // flags_set by accident.
    ASSERT_GE(flags, 0);
    EXPECT_EQ(flags & c.flags_set, c.flags_set) << std::hex << flags;
    EXPECT_EQ(flags & c.flags_clear, 0) << std::hex << flags;
    // An empty path marks the one case whose result lies above the test directory and has to be
    // worked out from here_.
    if (!c.path.empty()) {
      EXPECT_EQ(b, c.path);
    } else {
      // The parent of the test directory: a prefix of it, one level less.
      std::string parent = here_.substr(0, here_.size() - 1);
      // With here_ as "D:\A\B\", the line before gives "D:\A\B", and cutting after the last
      // backslash gives "D:\A\".
      parent = parent.substr(0, parent.find_last_of('\\') + 1);
      EXPECT_EQ(b, parent);
    }
  }
}

TEST_F(ExecTest, LookupOrderKindsAndExplicitExtensions) {
  touch("PROG.COM");
  touch("PROG.EXE");
  touch("ONLY.BAT");
  touch("ODD.XYZ");
  touch("low.bat");
  struct Case {
    const char* name;
    int kind;
    const char* found;  // the file name the buffer ends in
  };
  // PROG exists as both .COM and .EXE, and the bare name must pick .COM. A given extension is
  // taken as it is: .XYZ counts as a program, .bat in either case as a batch file. A name that is
  // not found still comes back as a full path.
  const Case cases[] = {
      {"PROG", stub::kKindProgram, "PROG.COM"},
      {"PROG.EXE", stub::kKindProgram, "PROG.EXE"},
      {"ONLY", stub::kKindBatch, "ONLY.BAT"},
      {"ODD.XYZ", stub::kKindProgram, "ODD.XYZ"},
      {"low.bat", stub::kKindBatch, "low.bat"},
      {"NONE", stub::kKindNotFound, "NONE"},
      {"NONE.EXE", stub::kKindNotFound, "NONE.EXE"},
      {"P?OG", stub::kResErrInvalidName, ""},
  };
  // Without PATH, the results depend on the test directory alone.
  ScopedEnv path("PATH", std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string b = c.name;
    EXPECT_EQ(stub::lookup_program(&b, true), c.kind);
    // An empty expected name stands for an error, after which the buffer must be empty too.
    EXPECT_EQ(b, *c.found ? here_ + c.found : "");
  }
  std::string empty;
  // An empty name asks for the command processor itself; the second argument decides whether that
  // succeeds or is an error.
  EXPECT_EQ(stub::lookup_program(&empty, true), stub::kKindProcessor);
  EXPECT_EQ(stub::lookup_program(&empty, false), stub::kResErrNoProcessor);
}

TEST_F(ExecTest, PathSearchOnlyForBareNames) {
  mkdir("P1");
  mkdir("P2");
  mkdir("P3");
  touch("P3\\TOOL.EXE");
  // The list holds an empty entry, one with a closing backslash and one after a blank. TOOL.EXE
  // lies in the last, so the search has to get past all the others and still join the path with a
  // single backslash.
  ScopedEnv path("PATH", file("P1") + ";;" + file("P2") + "\\; " + file("P3"));
  std::string b = "TOOL";
  EXPECT_EQ(stub::lookup_program(&b, false), stub::kKindProgram);
  EXPECT_EQ(b, here_ + "P3\\TOOL.EXE");
  // A name with a directory or a drive is never looked for on PATH.
  for (std::string name : {std::string("P1\\TOOL"), file("P2\\TOOL")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(stub::lookup_program(&name, false), stub::kKindNotFound);
  }
}

TEST_F(ExecTest, CommandProcessorFromTheEnvironmentOrCommandCom) {
  touch("CMD.COM");
  ScopedEnv path("PATH", dir() + "\\P");  // nothing there
  {
    // Blanks before the path and between path and options are dropped, and the options gain one
    // blank at the end, so that more arguments can follow them directly.
    ScopedEnv processor_var("COMSPEC", "  " + file("CMD.COM") + "  /E:1024 /P");
    stub::CommandProcessor cp = stub::find_command_processor();
    EXPECT_EQ(cp.path, here_ + "CMD.COM");
    EXPECT_EQ(cp.options, "/E:1024 /P ");
  }
  {
    ScopedEnv processor_var("COMSPEC", file("CMD.COM"));
    stub::CommandProcessor cp = stub::find_command_processor();
    EXPECT_EQ(cp.path, here_ + "CMD.COM");
    EXPECT_EQ(cp.options, "");
  }
  {
    ScopedEnv processor_var("COMSPEC", std::nullopt);
    // An empty path means that no processor was found. The same call succeeds once COMMAND.COM
    // exists in the current directory.
    EXPECT_EQ(stub::find_command_processor().path, "");
    touch("COMMAND.COM");
    stub::CommandProcessor cp = stub::find_command_processor();
    EXPECT_EQ(cp.path, here_ + "COMMAND.COM");
    EXPECT_EQ(cp.options, "");
  }
  {
    // A COMSPEC value naming nothing falls back to COMMAND.COM.
    ScopedEnv processor_var("COMSPEC", file("MISSING.COM") + " /X");
    EXPECT_EQ(stub::find_command_processor().path, here_ + "COMMAND.COM");
  }
}

TEST(Redirections, ParsedOutOfTheTail) {
  struct Case {
    const char* tail;
    int result;
    const char* rest;
    const char* in;  // nullptr: not redirected
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {"x >out.txt <in.txt", 0, "x  ", "in.txt", "out.txt", nullptr},
      {"x >>log y", 0, "x  y", nullptr, ">log", nullptr},
      {"x >&err.txt", 0, "x ", nullptr, nullptr, "err.txt"},
      {"x >&>err.txt", 0, "x ", nullptr, nullptr, ">err.txt"},
      {"x <   in,y", 0, "x ,y", "in", nullptr, nullptr},
      {"\"a>b\" \"<c\" d", 0, "\"a>b\" \"<c\" d", nullptr, nullptr, nullptr},
      // The arguments a"b and >x: the escaped quote groups nothing.
      {"\"a\\\"b\" \">x\"", 0, "\"a\\\"b\" \">x\"", nullptr, nullptr, nullptr},
      // An even run of backslashes leaves the quote to close the group.
      {"\"a\\\\\" >x", 0, "\"a\\\\\" ", nullptr, "x", nullptr},
      {"x >", 0x600, nullptr, nullptr, nullptr, nullptr},
      {"x > ;y", 0x600, nullptr, nullptr, nullptr, nullptr},
      {"x >a >b", 0x600, nullptr, nullptr, nullptr, nullptr},
      {"<a <b", 0x600, nullptr, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    std::string tail = c.tail;
    stub::Redirections r;
    ASSERT_EQ(stub::parse_redirections(&tail, &r), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(tail, c.rest);
    auto check = [](const std::optional<std::string>& slot, const char* want) {
      if (want) {
        EXPECT_EQ(slot.value_or("<none>"), want);
      } else {
        EXPECT_FALSE(slot.has_value()) << *slot;
      }
    };
    check(r.in, c.in);
    check(r.out, c.out);
    check(r.err, c.err);
  }
}

TEST_F(ExecTest, ExecutionStatuses) {
  // A real program, because the first case and the exit code check below start it.
  program("PROG.EXE");
  mkdir("SUB");
  ScopedEnv path("PATH", std::nullopt);
  // Left without a path, so the case with an empty program name has nothing to run and gives
  // 0x0207.
  stub::CommandProcessor none;
  struct Case {
    std::string program;
    std::string tail;
    // When the child ran, the low byte holds its exit code; the failures listed here have a
    // nonzero high byte.
    uint16_t status;
    bool ran;
  };
  const Case cases[] = {
      {"PROG", "a >o.txt", 0x0000, true},
      {"NOPE", "", 0x0200, false},
      {"[:PROG", "", 0x0201, false},
      {"NODIR\\PROG", "", 0x0202, false},
      {"PR*G", "", 0x0203, false},
      {"1:PROG", "", 0x0204, false},
      {"\\" + std::string(66, 'A') + "\\PROG", "", 0x0205, false},
      {"", "", 0x0207, false},
      {"PROG", "x >", 0x0600, false},
      {"PROG", "x >a >b", 0x0600, false},
      {"PROG", "x >NODIR\\out.txt", 0x0603, false},
      {"PROG", "x <NOFILE.TXT", 0x0602, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + c.tail);
    stub::ExecResult r = stub::execute_with(none, c.program, c.tail);
    EXPECT_EQ(r.status, c.status) << std::hex << r.status;
    EXPECT_EQ(r.ran, c.ran);
  }
  // Set after the loop, because the first case expects exit code 0. The child inherits the
  // variable and ends with 7, which arrives as status 0x0007.
  ScopedEnv code("QTEST_EXIT", "7");
  stub::ExecResult r = stub::execute_with(none, "PROG", ">nul.txt");
  EXPECT_TRUE(r.ran);
  EXPECT_EQ(r.status, 0x0007);
}

TEST_F(ExecTest, RedirectionsReachTheChild) {
  program("PROG.EXE");
  write_text(file("in.txt"), "from stdin\n");
  stub::CommandProcessor none;
  stub::ExecResult r =
      stub::execute_with(none, "PROG", "a \"b c\" >out.txt \"d>e\"");
  ASSERT_TRUE(r.ran);
  // The test program prints each argument in brackets on its own line. The argument after the
  // redirection must still arrive, and the quoted '>' must stay part of it.
  EXPECT_EQ(read_text(file("out.txt")), "[a]\n[b c]\n[d>e]\n");
  EXPECT_FALSE(plat::path_exists(file("e")));

  r = stub::execute_with(none, "PROG", "again >>out.txt");
  ASSERT_TRUE(r.ran);
  EXPECT_EQ(read_text(file("out.txt")), "[a]\n[b c]\n[d>e]\n[again]\n");

  r = stub::execute_with(none, "PROG", "x >out.txt");
  ASSERT_TRUE(r.ran);
  EXPECT_EQ(read_text(file("out.txt")), "[x]\n");  // created empty first

  // Makes the child copy its standard input after its arguments; set this late so that the earlier
  // runs print arguments alone.
  ScopedEnv echo("QTEST_ECHO_STDIN", "1");
  r = stub::execute_with(none, "PROG", "<in.txt y >out.txt >&err.txt");
  ASSERT_TRUE(r.ran);
  EXPECT_EQ(read_text(file("out.txt")), "[y]\nfrom stdin\n");
  EXPECT_TRUE(plat::path_exists(file("err.txt")));
}

TEST_F(ExecTest, BatchFilesRunThroughTheCommandProcessor) {
  // A copy of the test program acts as the command processor, so the output shows exactly which
  // command line it was given.
  program("CMD.EXE");
  touch("RUN.BAT");
  program("PROG.EXE");
  ScopedEnv path("PATH", std::nullopt);
  // The closing blank in the options keeps "/c" a separate argument.
  stub::CommandProcessor cp{here_ + "CMD.EXE", "/E:1024 "};
  stub::ExecResult r = stub::execute_with(cp, "RUN", "a b >out.txt");
  ASSERT_TRUE(r.ran) << std::hex << r.status;
  EXPECT_EQ(read_text(file("out.txt")),
            "[/E:1024]\n[/c]\n[" + here_ + "RUN.BAT]\n[a]\n[b]\n");

  mkdir("with blank");
  touch("with blank\\RUN.BAT");
  // The batch file's path contains a blank and must still reach the processor as one argument.
  r = stub::execute_with(cp, "with blank\\RUN", "a >out.txt");
  ASSERT_TRUE(r.ran) << std::hex << r.status;
  EXPECT_EQ(read_text(file("out.txt")),
            "[/E:1024]\n[/c]\n[" + here_ + "with blank\\RUN.BAT]\n[a]\n");

  // An empty program name starts the processor itself with the tail, and no "/c" is put in
  // between.
  r = stub::execute_with(cp, "", "alone >out.txt");
  ASSERT_TRUE(r.ran);
  EXPECT_EQ(read_text(file("out.txt")), "[/E:1024]\n[alone]\n");

  // Without a command processor a batch file cannot run; a program still can.
  stub::CommandProcessor none;
  EXPECT_EQ(stub::execute_with(none, "RUN", "").status, 0x0207);
  EXPECT_TRUE(stub::execute_with(none, "PROG", ">out.txt").ran);
}

TEST_F(ExecTest, SwapDirectoryChoice) {
  mkdir("T");
  std::string buffer;
  {
    ScopedEnv tmp("TMP", file("T"));
    // TEMP is removed so that a value from the surrounding environment cannot decide the result.
    ScopedEnv temp("TEMP", std::nullopt);
    EXPECT_EQ(stub::find_swap_directory(&buffer), 1);
    EXPECT_EQ(buffer, here_ + "T\\");
  }
  {
    ScopedEnv tmp("TMP", file("MISSING"));
    ScopedEnv temp("TEMP", std::nullopt);
    // A TMP that names no directory is passed over for the current directory, and the call still
    // reports 1.
    EXPECT_EQ(stub::find_swap_directory(&buffer), 1);
    EXPECT_EQ(buffer, here_);
  }
}

}  // namespace
