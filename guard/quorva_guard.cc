// quorva_guard.cc: quorva-guard, the one program of QUORVA that runs with a
// privilege: set-group-ID to the guard's group, which may read the real
// programs under the guard and nothing else. It runs such a program for a
// process that holds one of the program's slots (the stub, which starts it
// here instead of the program itself) and for nobody else, so that a user
// cannot start a guarded program without being counted.
//
//   quorva-guard PROGRAM [ARGUMENTS...]
//
// PROGRAM is the real program's host path (`<dir>/<base>.@@@`). The guard
// trusts only files the administrator owns: the locator `<base>.~LK`
// beside it names the program and, through its statistics path and the
// machine's /etc/quorva/drives (never the environment), the slot file;
// one of this process's descriptors must be that slot file with a slot's
// lock held through it. Only then is the group taken back, the program
// opened, the group dropped for good, and the program run from a sealed
// copy in memory, with the caller's arguments and environment: nothing it
// runs has the group. A refusal says why on standard error and ends with
// status 126, as a program that cannot be started.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "metering/names.h"
#include "metering/program_record.h"
#include "metering/slot_file.h"
#include "platform/platform.h"

extern char** environ;

namespace {

constexpr int kRefused = 126;

[[noreturn]] void refuse(const std::string& why) {
  std::string line = "quorva-guard: " + why + "\n";
  ssize_t ignored = ::write(2, line.data(), line.size());
  (void)ignored;
  _exit(kRefused);
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string lower(std::string t) {
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

// A file of the administrator's: one name, written by its owner alone,
// who is root or `owner`.
bool administrators(const struct stat& st, uid_t owner) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && (st.st_mode & 0022) == 0 &&
         (st.st_uid == 0 || st.st_uid == owner);
}

// Whether a lock of the slot area's byte `at` through `fd` would meet a
// lock of another open file (F_OFD_GETLK ignores this one's own).
bool locked_by_another(int fd, off_t at) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  return fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

// True when one of this process's descriptors is the slot file `slots`
// (open here as `probe`) and holds a slot's lock: a byte that is locked
// to `probe` but not to that descriptor is held through it.
bool holds_a_slot(int probe, const struct stat& slots) {
  DIR* d = opendir("/proc/self/fd");
  if (!d) return false;
  std::vector<int> fds;
  while (struct dirent* e = readdir(d)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd == probe || fd == dirfd(d)) continue;
    struct stat st;
    if (fstat(static_cast<int>(fd), &st) == 0 && same_file(st, slots)) {
      fds.push_back(static_cast<int>(fd));
    }
  }
  closedir(d);
  for (int fd : fds) {
    for (off_t at = 0; at < metering::kMaxSlots; ++at) {
      if (locked_by_another(probe, at) && !locked_by_another(fd, at)) return true;
    }
  }
  return false;
}

// The program's bytes in a sealed file in memory that this user may run
// but not read (so nothing can be copied out of the running program); a
// script, which its interpreter must read, stays open for it.
int copy_into_memory(int program, bool script, const std::string& name) {
  unsigned flags = MFD_ALLOW_SEALING | (script ? 0u : MFD_CLOEXEC);
  int mem = static_cast<int>(syscall(SYS_memfd_create, name.c_str(), flags));
  if (mem < 0) refuse("cannot make a copy in memory: " + std::string(std::strerror(errno)));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(program, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) refuse("cannot read the program: " + std::string(std::strerror(errno)));
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(mem, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) refuse("cannot copy the program into memory");
      done += w;
    }
  }
  if (fcntl(mem, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0 ||
      fchmod(mem, script ? 0500 : 0100) != 0) {
    refuse("cannot seal the copy in memory: " + std::string(std::strerror(errno)));
  }
  return mem;
}

}  // namespace

int main(int argc, char** argv) {
  // The group only while the program is opened: given up at once, kept as
  // the saved group until then, dropped for good before anything runs.
  const gid_t user_group = getgid(), guard_group = getegid();
  if (setresgid(static_cast<gid_t>(-1), user_group, static_cast<gid_t>(-1)) != 0) {
    refuse("cannot give up its group");
  }
  // The environment is the caller's, for the program: the guard itself
  // takes the drive map from the machine's own file.
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(nullptr);
  unsetenv("QUORVA_DRIVES");
  if (argc < 2 || argv[1][0] != '/') {
    refuse("runs a guarded program for its stub: quorva-guard PROGRAM [ARGUMENTS]");
  }
  const std::string program = argv[1];
  const std::string base = program.substr(program.find_last_of('/') + 1);
  if (base.size() < 5 || lower(base.substr(base.size() - 4)) != ".@@@") {
    refuse(program + " is no real program of a metered one (<base>.@@@)");
  }

  // The locator beside it: the administrator's, naming this program.
  struct stat prog_st, loc_st, slot_st;
  if (stat(program.c_str(), &prog_st) != 0 || !S_ISREG(prog_st.st_mode)) {
    refuse("cannot find " + program);
  }
  const std::string locator = metering::locator_path(program);
  plat::File loc;
  plat::OpenMode read_plain{.access = plat::Access::kRead, .no_follow = true};
  uint8_t rec[metering::kProgramRecordReadSize] = {};
  if (plat::open_file(locator, read_plain, &loc) != 0 ||
      fstat(static_cast<int>(loc.native()), &loc_st) != 0 ||
      !administrators(loc_st, prog_st.st_uid)) {
    refuse(locator + " is missing or not the administrator's alone");
  }
  long got = plat::read_at(loc, 0, rec, sizeof rec);
  const metering::ProgramRecord r =
      metering::decode_program_record(rec, got > 0 ? static_cast<size_t>(got) : 0);
  if (lower(r.real_program_name) != lower(base)) {
    refuse(locator + " names another program");
  }

  // Its slot file, and a slot of it held by this process.
  const std::string slot_file = metering::log_names(r.statistics_path).slot_file;
  plat::File slots;
  if (plat::open_file(slot_file, read_plain, &slots) != 0 ||
      fstat(static_cast<int>(slots.native()), &slot_st) != 0) {
    refuse("cannot open " + slot_file);
  }
  if (!holds_a_slot(static_cast<int>(slots.native()), slot_st)) {
    refuse(program + " runs only through its stub, which takes one of its slots");
  }

  // The program, read with the group and never again.
  if (setresgid(static_cast<gid_t>(-1), guard_group, static_cast<gid_t>(-1)) != 0) {
    refuse("cannot take its group back");
  }
  int fd = ::open(program.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  int open_errno = errno;
  if (setresgid(user_group, user_group, user_group) != 0) _exit(kRefused);
  gid_t rg, eg, sg;
  if (getresgid(&rg, &eg, &sg) != 0 || rg != user_group || eg != user_group ||
      sg != user_group) {
    _exit(kRefused);
  }
  if (fd < 0) refuse("cannot read " + program + ": " + std::strerror(open_errno));
  struct stat st;
  if (fstat(fd, &st) != 0 || !same_file(st, prog_st) ||
      !administrators(st, loc_st.st_uid) || st.st_gid != guard_group ||
      (st.st_mode & (S_ISUID | S_ISGID))) {
    refuse(program + " is not a program under the guard");
  }
  char head[2] = {};
  bool script = ::pread(fd, head, 2, 0) == 2 && head[0] == '#' && head[1] == '!';
  int mem = copy_into_memory(fd, script, base);
  ::close(fd);

  // As the program itself: the caller's arguments after its path.
  std::vector<char*> args(argv + 1, argv + argc);
  args.push_back(nullptr);
  syscall(SYS_execveat, mem, "", args.data(), env.data(), AT_EMPTY_PATH);
  refuse("cannot run " + program + ": " + std::strerror(errno));
}
