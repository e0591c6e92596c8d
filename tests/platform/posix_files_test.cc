// Attributes on POSIX: the user.DOSATTRIB forms Wine and Samba write, and
// read-only as the absence of every write permission bit; opens and
// attribute changes that refuse links and special files.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "tests/support/stand_in_modes.h"
#include "tests/support/test_support.h"

namespace {

TEST(PosixAttributesTest, EveryStoredFormIsRead) {
  testsupport::TempDir dir;
  std::string path = dir.join("F");
  testsupport::write_text(path, "x");
  struct Case {
    std::string raw;  // the bytes of the extended attribute
    uint8_t attr;     // hidden, system and archive read from it
  } cases[] = {
      {"0x2", plat::kAttrHidden},
      {std::string("0x2\0", 4), plat::kAttrHidden},  // with its NUL
      {"0x4", plat::kAttrSystem},
      {"0x6", plat::kAttrHidden | plat::kAttrSystem},
      {"0x20", plat::kAttrArchive},
      {"0x26", plat::kAttrHidden | plat::kAttrSystem | plat::kAttrArchive},
      {"0X2", plat::kAttrHidden},
      // Read-only and directory come from the file itself, not from here.
      {"0x11", 0},
      {"0x", 0},
      {"junk", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(setxattr(path.c_str(), "user.DOSATTRIB", c.raw.data(),
                       c.raw.size(), 0),
              0);
    uint8_t got = 0xff;
    ASSERT_EQ(plat::get_attributes(path, &got), 0);
    EXPECT_EQ(got, c.attr) << "stored \"" << c.raw << "\"";
  }
}

TEST(PosixAttributesTest, WrittenAsWineWritesThem) {
  testsupport::TempDir dir;
  std::string path = dir.join("F");
  testsupport::write_text(path, "x");
  struct Case {
    uint8_t attr;
    const char* raw;  // nullptr: no attribute at all
  } cases[] = {
      {plat::kAttrHidden, "0x2"},
      {plat::kAttrHidden | plat::kAttrSystem, "0x6"},
      {plat::kAttrArchive | plat::kAttrHidden, "0x22"},
      {plat::kAttrReadOnly | plat::kAttrSystem, "0x4"},
      {plat::kAttrReadOnly, nullptr},
      {plat::kAttrNormal, nullptr},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(plat::set_attributes(path, c.attr), 0);
    char buf[32];
    ssize_t n = getxattr(path.c_str(), "user.DOSATTRIB", buf, sizeof buf);
    if (c.raw) {
      ASSERT_GE(n, 0) << int(c.attr);
      EXPECT_EQ(std::string(buf, size_t(n)), c.raw);
    } else {
      EXPECT_LT(n, 0) << "attribute left behind for " << int(c.attr);
    }
  }
}

TEST(PosixAttributesTest, ReadOnlyIsTheAbsenceOfWriteBits) {
  testsupport::TempDir dir;
  std::string path = dir.join("F");
  testsupport::write_text(path, "x");
  struct Case {
    mode_t mode;
    bool read_only;
    mode_t after_clearing;  // the mode set_attributes(kAttrNormal) leaves
  } cases[] = {
      {0644, false, 0644},
      {0444, true, 0644},   // owner write, and group/other by the umask 022
      {0400, true, 0600},   // no write where there is no read
      {0200, false, 0200},
      {0020, false, 0020},  // any write bit means writable
      {0000, true, 0200},
  };
  mode_t old_mask = umask(022);
  for (const Case& c : cases) {
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    uint8_t got = 0;
    ASSERT_EQ(plat::get_attributes(path, &got), 0);
    EXPECT_EQ((got & plat::kAttrReadOnly) != 0, c.read_only)
        << std::oct << c.mode;
    // Refused to writers even for root, who ignores permission bits.
    plat::File f;
    plat::OpenMode mode;
    mode.access = plat::Access::kWrite;
    EXPECT_EQ(plat::open_file(path, mode, &f) == plat::kErrAccessDenied,
              c.read_only)
        << std::oct << c.mode;
    plat::close_file(f);
    ASSERT_EQ(plat::set_attributes(path, plat::kAttrNormal), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.after_clearing) << std::oct << c.mode;
  }
  umask(old_mask);
  ASSERT_EQ(chmod(path.c_str(), 0664), 0);
  ASSERT_EQ(plat::set_attributes(path, plat::kAttrReadOnly), 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
}

// A link in the last component, dangling or not, and every kind of file
// that is not a regular one: refused by a no_follow open in every access
// and disposition, without blocking, creating, truncating or changing
// anything; and set_attributes() changes neither the link nor its target.
TEST(PosixNoFollowTest, LinksAndSpecialFilesAreRefusedUntouched) {
  testsupport::TempDir dir;
  std::string target = dir.join("target");
  testsupport::write_text(target, "keep");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  std::string gone = dir.join("gone");
  ASSERT_EQ(symlink(target.c_str(), dir.join("link").c_str()), 0);
  ASSERT_EQ(symlink(gone.c_str(), dir.join("dangling").c_str()), 0);
  ASSERT_EQ(symlink(dir.path().c_str(), dir.join("dirlink").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.join("fifo").c_str(), 0666), 0);  // would block
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  std::string sock_path = dir.join("sock");
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // A second name of the target: as good as a symbolic link to it.
  ASSERT_EQ(link(target.c_str(), dir.join("hardlink").c_str()), 0);

  const std::string special[] = {dir.join("link"),     dir.join("dangling"),
                                 dir.join("dirlink"),  dir.join("fifo"),
                                 dir.join("hardlink"), sock_path,
                                 "/dev/null"};
  for (const std::string& path : special) {
    for (plat::Access a : {plat::Access::kRead, plat::Access::kReadWrite}) {
      for (plat::Disposition d :
           {plat::Disposition::kOpenExisting, plat::Disposition::kOpenAlways,
            plat::Disposition::kCreateAlways}) {
        plat::OpenMode mode;
        mode.access = a;
        mode.disposition = d;
        mode.no_follow = true;
        mode.append = true;
        plat::File f;
        EXPECT_EQ(plat::open_file(path, mode, &f), plat::kErrAccessDenied)
            << path << " access " << int(a) << " disposition " << int(d);
        EXPECT_FALSE(f.is_open());
      }
    }
    if (path != "/dev/null") {
      EXPECT_EQ(plat::set_attributes(path, plat::kAttrReadOnly),
                plat::kErrAccessDenied)
          << path;
    }
  }
  close(sock);
  ASSERT_EQ(unlink(dir.join("hardlink").c_str()), 0);
  EXPECT_EQ(plat::set_attributes(dir.join("link"), plat::kAttrNormal),
            plat::kErrAccessDenied);
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(testsupport::read_text(target), "keep");
  EXPECT_FALSE(plat::path_exists(gone));
  char buf[8];
  EXPECT_LT(getxattr(target.c_str(), "user.DOSATTRIB", buf, sizeof buf), 0);

  // Without the flag the same link is followed; with it a link in an
  // earlier component still is.
  plat::OpenMode follow;
  plat::File f;
  EXPECT_EQ(plat::open_file(dir.join("link"), follow, &f), 0);
  plat::close_file(f);
  follow.no_follow = true;
  EXPECT_EQ(plat::open_file(dir.join("dirlink") + "/target", follow, &f), 0);
  plat::close_file(f);
  // Attributes of a directory are still set.
  ASSERT_EQ(mkdir(dir.join("sub").c_str(), 0755), 0);
  EXPECT_EQ(plat::set_attributes(dir.join("sub"), plat::kAttrHidden), 0);
  uint8_t attr = 0;
  EXPECT_EQ(plat::get_attributes(dir.join("sub"), &attr), 0);
  EXPECT_EQ(attr, plat::kAttrHidden | plat::kAttrDirectory);
}

}  // namespace

namespace {

// A stub copy put in a program's place may be run and written by exactly
// the program's users: its owner, group and permission bits, but never its
// set-id bits (the stub would run privileged before the program does).
TEST(PosixAccessTest, CopyAccessGivesTheProgramsUsersAndNoPrivileges) {
  testsupport::TempDir dir;
  std::string prog = dir.join("tool"), stub = dir.join("stub");
  testsupport::write_text(prog, "#!/bin/sh\n");
  testsupport::write_text(stub, "x");
  const bool root = geteuid() == 0;
  for (const testsupport::StandInCase& c : testsupport::kStandInCases) {
    SCOPED_TRACE(std::to_string(c.program) + " " + std::to_string(c.uid));
    if (!root && (c.uid != geteuid() || c.gid != getegid())) continue;
    ASSERT_EQ(chown(prog.c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(chmod(prog.c_str(), c.program), 0);
    ASSERT_EQ(chown(stub.c_str(), geteuid(), getegid()), 0);
    ASSERT_EQ(chmod(stub.c_str(), 0666), 0);
    EXPECT_EQ(plat::copy_access(prog, stub), 0);
    struct stat st;
    ASSERT_EQ(stat(stub.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.stub) << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(st.st_uid, c.uid);
    EXPECT_EQ(st.st_gid, c.gid);
  }
  EXPECT_EQ(plat::copy_access(dir.join("none"), stub), plat::kErrFileNotFound);

  // A link in the stub's place is refused and what it names keeps its mode.
  std::string victim = dir.join("victim");
  testsupport::write_text(victim, "v");
  ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
  ASSERT_EQ(unlink(stub.c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), stub.c_str()), 0);
  EXPECT_NE(plat::copy_access(prog, stub), 0);
  struct stat st;
  ASSERT_EQ(stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// regular_only takes the administrator's own links but no file that is
// not a regular one: a pipe planted in place of a file is refused at once
// instead of blocking the open, and a truncating open cuts nothing it
// refuses.
TEST(PosixRegularOnlyTest, FollowsLinksButRefusesSpecialFiles) {
  testsupport::TempDir dir;
  std::string target = dir.join("target");
  testsupport::write_text(target, "keep");
  ASSERT_EQ(symlink(target.c_str(), dir.join("link").c_str()), 0);
  ASSERT_EQ(symlink(dir.join("fifo").c_str(), dir.join("fifolink").c_str()),
            0);
  ASSERT_EQ(mkfifo(dir.join("fifo").c_str(), 0666), 0);
  ASSERT_EQ(mkdir(dir.join("sub").c_str(), 0755), 0);
  struct Case {
    std::string path;
    bool opens;
  } cases[] = {{target, true},           {dir.join("link"), true},
               {dir.join("fifo"), false}, {dir.join("fifolink"), false},
               {dir.join("sub"), false},  {"/dev/null", false}};
  for (const Case& c : cases) {
    for (plat::Access a : {plat::Access::kRead, plat::Access::kReadWrite}) {
      plat::OpenMode mode;
      mode.access = a;
      mode.regular_only = true;
      plat::File f;
      EXPECT_EQ(plat::open_file(c.path, mode, &f) == 0, c.opens)
          << c.path << " access " << int(a);
      EXPECT_EQ(f.is_open(), c.opens);
    }
  }
  plat::OpenMode cut;
  cut.access = plat::Access::kWrite;
  cut.disposition = plat::Disposition::kCreateAlways;
  cut.regular_only = true;
  plat::File f;
  EXPECT_EQ(plat::open_file(dir.join("fifo"), cut, &f), plat::kErrAccessDenied);
  EXPECT_EQ(plat::open_file(dir.join("link"), cut, &f), 0);
  plat::close_file(f);
  EXPECT_EQ(testsupport::read_text(target), "");
}

// file_id tells the same file under two names from a file put in place of
// one of them later.
TEST(PosixFileIdTest, SameFileOnlyWhenTheSameInode) {
  testsupport::TempDir dir;
  std::string a = dir.join("a");
  testsupport::write_text(a, "first");
  ASSERT_EQ(symlink(a.c_str(), dir.join("alias").c_str()), 0);
  auto id_of = [](const std::string& path) {
    plat::File f;
    plat::FileId id;
    EXPECT_EQ(plat::open_file(path, plat::OpenMode{}, &f), 0) << path;
    EXPECT_EQ(plat::file_id(f, &id), 0) << path;
    return id;
  };
  plat::FileId first = id_of(a);
  EXPECT_EQ(id_of(dir.join("alias")), first);
  // Kept open, so that the replacement cannot reuse the inode number.
  plat::File held;
  ASSERT_EQ(plat::open_file(a, plat::OpenMode{}, &held), 0);
  ASSERT_EQ(unlink(a.c_str()), 0);
  testsupport::write_text(a, "first");
  EXPECT_FALSE(id_of(a) == first);
  plat::FileId none;
  plat::File closed;
  EXPECT_EQ(plat::file_id(closed, &none), plat::kErrInvalidHandle);
}

}  // namespace
