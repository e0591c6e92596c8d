// layering_test.cc: the rooms of the source tree include only downward:
// the platform layer nothing above it, the metering files the platform,
// the console's model the two, admin and reports the model, the doctor
// admin, and only the front ends (cli/, win32/) everything. Read from the
// sources themselves, every quoted include of every file; and every
// header's guard names its own path, so that two rooms' headers of one
// name never shut each other out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kRoot = QUORVA_SOURCE_DIR;

struct Room {
  const char* dir;                  // a folder of the tree, with its subfolders
  std::vector<const char*> below;   // the folders its files may include from
};

// The first room whose folder a file lies in rules it: deeper folders first.
const Room kRooms[] = {
    {"platform/", {}},
    {"metering/", {"platform/"}},
    {"stub/", {"metering/", "platform/"}},
    {"console/model/", {"metering/", "platform/"}},
    {"console/admin/", {"console/model/", "metering/", "platform/"}},
    {"console/reports/", {"console/model/", "metering/", "platform/"}},
    {"console/doctor/", {"console/admin/", "console/model/", "metering/", "platform/"}},
    {"console/cli/",
     {"console/doctor/", "console/admin/", "console/reports/", "console/model/",
      "metering/", "platform/"}},
    {"console/win32/",
     {"console/admin/", "console/reports/", "console/model/", "metering/",
      "platform/"}},
};

bool starts(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every source file of the tree's rooms, as a path from the root with '/'.
std::vector<std::string> sources(const char* top) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(kRoot / top)) {
    const std::string ext = e.path().extension().string();
    if (e.is_regular_file() && (ext == ".h" || ext == ".cc" || ext == ".c")) {
      out.push_back(fs::relative(e.path(), kRoot).generic_string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The rule for a file, or null outside the rooms.
const Room* room_of(const std::string& file) {
  const Room* best = nullptr;
  for (const Room& r : kRooms) {
    if (starts(file, r.dir) &&
        (!best || std::string(r.dir).size() > std::string(best->dir).size())) {
      best = &r;
    }
  }
  return best;
}

// What the file may include: its own room, the rooms below, and a name
// without a folder (a generated header, or a resource header beside it).
bool allowed(const Room& r, const std::string& included) {
  if (included.find('/') == std::string::npos) return true;
  if (starts(included, r.dir)) return true;
  return std::any_of(r.below.begin(), r.below.end(),
                     [&](const char* d) { return starts(included, d); });
}

TEST(Layering, EveryIncludeGoesDownward) {
  const std::regex include("^[ \\t]*#[ \\t]*include[ \\t]*\"([^\"]+)\"");
  size_t files = 0, includes = 0;
  for (const char* top : {"platform", "metering", "stub", "console"}) {
    for (const std::string& file : sources(top)) {
      const Room* r = room_of(file);
      ASSERT_NE(r, nullptr) << file << " lies in no room of this test";
      ++files;
      std::istringstream text(slurp(kRoot / file));
      std::string line;
      for (int n = 1; std::getline(text, line); ++n) {
        std::smatch m;
        if (!std::regex_search(line, m, include)) continue;
        ++includes;
        EXPECT_TRUE(allowed(*r, m[1].str()))
            << file << ":" << n << " includes " << m[1] << ", which " << r->dir
            << " must not: it lies above or beside it";
      }
    }
  }
  // The tree was read: a wrong root would pass everything.
  EXPECT_GT(files, 100u);
  EXPECT_GT(includes, 300u);
}

// The rule itself, on includes that break it.
TEST(Layering, UpwardAndSidewaysIncludesAreRefused) {
  struct Case { const char* file; const char* included; bool ok; } cases[] = {
      {"console/model/refresh.cc", "console/model/program_entry.h", true},
      {"console/model/refresh.cc", "console/admin/install.h", false},
      {"console/admin/install.cc", "console/reports/usage_report.h", false},
      {"console/reports/info_report.cc", "console/admin/edit.h", false},
      {"console/doctor/checks/kit.cc", "console/admin/executables/executable.h", true},
      {"console/doctor/runner.cc", "console/cli/session.h", false},
      {"console/admin/executables/pe.cc", "console/doctor/check.h", false},
      {"console/win32/vexdesk_dlg.cc", "console/cli/admin.h", false},
      {"metering/slot_file.cc", "console/model/refresh.h", false},
      {"platform/common.cc", "metering/names.h", false},
      {"stub/flow.cc", "console/model/config.h", false},
      {"console/cli/main.cc", "quorva_version.h", true},
  };
  for (const Case& c : cases) {
    const Room* r = room_of(c.file);
    ASSERT_NE(r, nullptr) << c.file;
    EXPECT_EQ(allowed(*r, c.included), c.ok) << c.file << " -> " << c.included;
  }
}

TEST(Layering, HeaderGuardsNameTheirPath) {
  const std::regex guard("#ifndef[ \\t]+(QUORVA_[A-Z0-9_]+)");
  size_t headers = 0;
  for (const char* top : {"platform", "metering", "stub", "console", "tests", "bench"}) {
    for (const std::string& file : sources(top)) {
      if (fs::path(file).extension() != ".h") continue;
      ++headers;
      std::string want = "QUORVA_";
      for (char c : file) {
        want += std::isalnum(static_cast<unsigned char>(c))
                    ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                    : '_';
      }
      want += "_";
      std::string text = slurp(kRoot / file);
      std::smatch m;
      ASSERT_TRUE(std::regex_search(text, m, guard)) << file << " has no guard";
      EXPECT_EQ(m[1].str(), want) << file;
    }
  }
  EXPECT_GT(headers, 50u);
}

}  // namespace
