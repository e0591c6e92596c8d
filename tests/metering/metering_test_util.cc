// metering_test_util.cc: helpers shared by the metering tests.
#include "tests/metering/metering_test_util.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "metering/audit_log.h"

#include "tests/support/test_support.h"

namespace mtest {

// Slot n's status byte sits at 1024 + n, so slot 2 is byte 1026; slots not in the map stay zero.
void make_slot_file(const std::string& path, size_t size,
                    const std::map<int, uint8_t>& status) {
  std::vector<uint8_t> bytes(size, 0);
  for (const auto& [slot, value] : status) {
    // A slot past the end fails the test and returns before anything is written, leaving the path
    // as it was.
    ASSERT_LT(1024 + static_cast<size_t>(slot), size);
    bytes[1024 + slot] = value;
  }
  testsupport::write_bytes(path, bytes);
}

// The result has count bytes even on failure, so callers may index it; bytes a short read did not
// reach stay zero.
static std::vector<uint8_t> read_range(const std::string& path,
                                       uint64_t offset, size_t count) {
  std::vector<uint8_t> out(count, 0);
  plat::File f;
  plat::OpenMode mode;
  mode.access = plat::Access::kRead;
  if (plat::open_file(path, mode, &f) != 0) {
    // ASSERT_ macros need a void function, so the failure is recorded by hand and zeros go back.
    ADD_FAILURE() << "cannot open " << path;
    return out;
  }
  long got = plat::read_at(f, offset, out.data(), count);
  EXPECT_GE(got, 0) << "read of " << path << " at " << offset;
  plat::close_file(f);
  return out;
}

uint8_t status_byte(const std::string& path, int slot) {
  return read_range(path, 1024 + slot, 1)[0];
}

std::vector<uint8_t> status_area(const std::string& path) {
  return read_range(path, 1024, 1024);
}

std::string stored_user_id(const std::string& path, int slot) {
  // Ids are 8 bytes each and start right after the 1024 status bytes: slot 3's is at 2048 + 24 =
  // 2072.
  std::vector<uint8_t> b = read_range(path, 2048 + 8 * slot, 8);
  metering::SlotUserId id;
  std::copy(b.begin(), b.end(), id.begin());
  return metering::slot_user_id_text(id);
}

int64_t length_of(const std::string& path) {
  plat::File f;
  plat::OpenMode mode;
  if (plat::open_file(path, mode, &f) != 0) return -1;
  int64_t n = plat::file_length(f);
  plat::close_file(f);
  return n;
}

// The text is complete under the .tmp name before the rename, so await_file, which reads as soon
// as the path exists, cannot pick up half of it.
void signal_file(const std::string& path, const std::string& text) {
  testsupport::write_text(path + ".tmp", text);
  EXPECT_EQ(plat::rename_file(path + ".tmp", path), 0) << path;
}

std::string await_file(const std::string& path, int timeout_ms) {
  if (!testsupport::wait_until([&] { return plat::path_exists(path); },
                               timeout_ms)) {
    ADD_FAILURE() << "no signal file " << path;
    return "";
  }
  return testsupport::read_text(path);
}

// For i = 3 this gives "USSS3": i sets the run of S, and the trailing number keeps names distinct.
std::string user_of_length(int i) {
  return "U" + std::string(static_cast<size_t>(i), 'S') + std::to_string(i);
}

// Lines may come in any order. Six users with 100 lines each must give 600 lines and 100 different
// counts per user.
void expect_whole_audit_lines(const std::string& path,
                              const std::vector<std::string>& users,
                              int lines) {
  std::string text = testsupport::read_text(path);
  std::map<std::string, std::set<int>> seen;  // user -> counts
  size_t pos = 0, total = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    // Each line must end in CR LF; a torn last write stops the check here.
    ASSERT_NE(end, std::string::npos) << "unterminated tail at " << pos;
    std::string line = text.substr(pos, end - pos);
    pos = end + 2;
    ++total;
    metering::AuditLine a = metering::parse_audit_line(line);
    ASSERT_EQ(a.field_count, 6) << line;
    const std::string& user = a.fields[2];
    EXPECT_EQ(a.fields[3], std::string(150, 'x')) << line;
    EXPECT_EQ(a.event, "RUN") << line;
    EXPECT_EQ(a.rest, " F:\\APPS\\" + user + ".EXE") << line;
    // insert reports false when this user's count was already seen.
    EXPECT_TRUE(seen[user].insert(a.count).second) << "duplicate: " << line;
  }
  EXPECT_EQ(total, users.size() * lines);
  for (const std::string& user : users) {
    EXPECT_EQ(seen[user].size(), static_cast<size_t>(lines)) << user;
  }
  // The loop above added any absent user to the map, so a larger size here means a line named an
  // unexpected user.
  EXPECT_EQ(seen.size(), users.size());
}

const char* variant_name(metering::SlotVariant v) {
  return v == metering::SlotVariant::kQuorvaDos2 ? "dos2" : "quorva";
}

// Any name but "dos2" gives kQuorva, including an empty or misspelt one.
metering::SlotVariant variant_from_name(const std::string& name) {
  return name == "dos2" ? metering::SlotVariant::kQuorvaDos2
                        : metering::SlotVariant::kQuorva;
}

}  // namespace mtest
