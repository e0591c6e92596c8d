// metering_test_util.h: small helpers shared by the metering tests: slot
// files with chosen status bytes, reads of single areas, and the files the
// test processes signal each other with.
#ifndef QUORVA_TESTS_METERING_METERING_TEST_UTIL_H_
#define QUORVA_TESTS_METERING_METERING_TEST_UTIL_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "metering/slot_file.h"
#include "platform/platform.h"

namespace mtest {

// A slot file of `size` zero bytes with the given status bytes set.
void make_slot_file(const std::string& path, size_t size,
                    const std::map<int, uint8_t>& status = {});

// One status byte, read at 1024 + slot (never from the lock area: Windows
// locks are mandatory). Beyond the end of the file reads as 0.
uint8_t status_byte(const std::string& path, int slot);
// The whole status area (1024 bytes, zeros beyond the end).
std::vector<uint8_t> status_area(const std::string& path);
// The text of slot `slot`'s user id.
std::string stored_user_id(const std::string& path, int slot);
int64_t length_of(const std::string& path);

// Signal files between test processes, written under a temporary name and
// renamed, so a reader never sees them half written.
void signal_file(const std::string& path, const std::string& text = "x");
// Waits for a file to appear and returns its contents ("" on timeout, with
// a test failure).
std::string await_file(const std::string& path, int timeout_ms = 60000);

// The user id of appender i: each one of a different length ("U0", "US1",
// "USS2", ...), so that no line fits exactly over another's.
std::string user_of_length(int i);

// Checks an audit log written by audit_appender processes (one per user,
// `lines` each): every line whole and well formed, each user's counts
// 0..lines-1 exactly once.
void expect_whole_audit_lines(const std::string& path,
                              const std::vector<std::string>& users,
                              int lines);

const char* variant_name(metering::SlotVariant v);
metering::SlotVariant variant_from_name(const std::string& name);

}  // namespace mtest

#endif  // QUORVA_TESTS_METERING_METERING_TEST_UTIL_H_
