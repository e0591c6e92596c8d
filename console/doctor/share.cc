// share.cc: the helpers the share's checks have in common (check.h).
#include <cctype>

#include "console/doctor/check.h"
#include "console/model/refresh.h"
#include "metering/names.h"

namespace doctor {

// Small building blocks for the doctor's checks: reading a file's bytes, making and naming scratch
// files, wording counts and entries, and testing whether the users who start programs hold given
// rights. users_have() and users_text() both go by the share's `users` value, one to choose the
// rights tested and the other to name the people. Failures come back as false or an error code,
// and wording them is left to the caller.
std::string upper(std::string t) {
  for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return t;
}

bool read_bytes(const std::string& path, Bytes* out) {
  plat::File f;
  plat::OpenMode mode;
  mode.no_follow = true;
  if (plat::open_file(path, mode, &f) != 0) return false;
  int64_t n = plat::file_length(f);
  if (n < 0) return false;
  out->assign(static_cast<size_t>(n), 0);
  size_t got = 0;
  // The length is asked once. A short or failed read ends the loop, and `out` then keeps just the
  // bytes that came.
  while (got < out->size()) {
    long r = plat::read_file(f, out->data() + got, out->size() - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  out->resize(got);
  return true;
}

std::string log_file(const std::string& log, int n, const std::string& ext) {
  return metering::join_path("", log, std::to_string(n), ext);
}

std::string counted(size_t n, const std::string& one, const std::string& many) {
  // Zero takes the plural: "0 files", "1 file", "2 files".
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string entry_name(const console::ProgramEntry& e) {
  return "program " + std::to_string(e.program_number) + " (" +
         console::entry_label(e) + ")";
}

std::string trimmed_label(const console::ProgramEntry& e) {
  std::string l = console::entry_label(e);
  while (!l.empty() && l.back() == ' ') l.pop_back();
  return l;
}

// Who starts programs, and what they may do

bool users_have(const Share& s, const FileFacts& f, bool read, bool write, bool run) {
  auto covers = [&](const Rights& g) {
    // A right that is not asked for counts as covered.
    return (!read || g.read) && (!write || g.write) && (!run || g.run);
  };
  // Without owner, group and other classes, only this account's own rights can be tested.
  if (!f.classes_known) return covers(f.mine);
  switch (s.users) {
    case Share::Users::kOthers: return covers(f.other_rights);
    case Share::Users::kGroup:
      // The group's rights count only when the file has the log's group: with file group 20 and
      // log group 30, others' rights alone decide.
      return covers(f.other_rights) ||
             (f.group == s.log_facts.group && covers(f.group_rights));
    default: return covers(f.owner_rights);
  }
}

std::string users_text(const Share& s) {
  switch (s.users) {
    case Share::Users::kOthers: return "every user";
    case Share::Users::kGroup:
      return "the group " + group_name(s.log_facts.group);
    case Share::Users::kOwnerOnly: return "its owner alone";
    default: return "this account";
  }
}

int create_new(const std::string& path, plat::File* f) {
  plat::OpenMode mode;
  mode.access = plat::Access::kReadWrite;
  mode.disposition = plat::Disposition::kCreateNew;
  mode.no_follow = true;
  return plat::open_file(path, mode, f);
}

std::string scratch_name(const std::string& log_dir, const std::string& what) {
  // The process id keeps two runs on one machine apart: process 4120 with "a" gives the prefix,
  // then "4120-a".
  return metering::join_path("", log_dir,
                             kScratchPrefix +
                                 std::to_string(plat::current_process_id()) + "-" + what,
                             "");
}

}  // namespace doctor
