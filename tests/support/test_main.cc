// Test program entry: runs a registered child entry point when started as
// "<program> --child NAME ARGS...", the GoogleTest suites otherwise.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace testsupport {
int run_registered_child(const std::string& name,
                         const std::vector<std::string>& args);
}

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--child") {
    std::vector<std::string> args(argv + 3, argv + argc);
    return testsupport::run_registered_child(argv[2], args);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
