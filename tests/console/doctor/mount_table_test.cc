// mount_table_test.cc: the mount table as Linux gives it, from tables
// recorded on clients of a Samba server (CIFS, SMB 3.1.1), of NFS servers
// (version 3 with lockd, version 4.2) and of FUSE file systems, in both
// formats (/proc/self/mountinfo and /proc/mounts).
#include <gtest/gtest.h>

#include "console/doctor/mount_table.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace {

using doctor::Mount;
using doctor::Status;

// A client's /proc/self/mountinfo with every kind of mount the check
// judges, one log directory on each; the names with blanks are escaped as
// the kernel escapes them.
const char kMountinfo[] =
    "22 1 252:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw,errors=remount-ro\n"
    "25 22 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
    "31 22 0:26 / /tmp rw,nosuid,nodev shared:14 - tmpfs tmpfs rw,size=8146884k,inode64\n"
    "97 22 0:52 / /mnt/meter rw,relatime shared:53 - cifs //fileserver/meter "
    "rw,vers=3.1.1,cache=strict,username=admin,uid=0,noforceuid,gid=0,noforcegid,"
    "addr=192.168.1.10,file_mode=0755,dir_mode=0755,soft,nounix,serverino,mapposix,"
    "rsize=4194304,wsize=4194304,bsize=1048576,echo_interval=60,actimeo=1,closetimeo=1\n"
    "98 22 0:53 / /mnt/meter\\040nobrl rw,relatime shared:54 - cifs //fileserver/meter "
    "rw,vers=3.1.1,cache=strict,username=admin,uid=0,noforceuid,gid=0,noforcegid,"
    "addr=192.168.1.10,file_mode=0755,dir_mode=0755,soft,nounix,nobrl,serverino,"
    "mapposix,rsize=4194304,wsize=4194304,bsize=1048576,echo_interval=60,actimeo=1\n"
    "99 22 0:54 / /mnt/loose rw,relatime shared:55 - smb3 //fileserver/meter "
    "rw,vers=3.0,cache=loose,username=admin,uid=0,gid=0,addr=192.168.1.10,actimeo=1\n"
    "100 22 0:55 / /mnt/slowattr rw,relatime shared:56 - cifs //fileserver/meter "
    "rw,vers=3.1.1,cache=strict,username=admin,addr=192.168.1.10,actimeo=30\n"
    "112 22 0:58 / /srv/nfs3 rw,relatime shared:60 - nfs fileserver:/export/meter "
    "rw,vers=3,rsize=1048576,wsize=1048576,namlen=255,hard,proto=tcp,timeo=600,"
    "retrans=2,sec=sys,mountaddr=192.168.1.10,mountvers=3,mountport=20048,"
    "mountproto=udp,local_lock=none,addr=192.168.1.10\n"
    "113 22 0:59 / /srv/nfs3-nolock rw,relatime shared:61 - nfs fileserver:/export/meter "
    "rw,vers=3,rsize=1048576,wsize=1048576,namlen=255,hard,nolock,proto=tcp,timeo=600,"
    "retrans=2,sec=sys,mountaddr=192.168.1.10,mountvers=3,mountport=20048,"
    "mountproto=udp,local_lock=all,addr=192.168.1.10\n"
    "114 22 0:60 / /srv/nfs3-posix rw,relatime shared:62 - nfs fileserver:/export/meter "
    "rw,vers=3,hard,proto=tcp,timeo=600,retrans=2,sec=sys,local_lock=posix,"
    "addr=192.168.1.10\n"
    "115 22 0:61 / /srv/nfs3-flock rw,relatime shared:63 - nfs fileserver:/export/meter "
    "rw,vers=3,hard,proto=tcp,timeo=600,retrans=2,sec=sys,local_lock=flock,"
    "addr=192.168.1.10\n"
    "120 22 0:62 / /srv/nfs4 rw,relatime shared:64 - nfs4 fileserver:/meter "
    "rw,vers=4.2,rsize=1048576,wsize=1048576,namlen=255,hard,proto=tcp,timeo=600,"
    "retrans=2,sec=sys,clientaddr=192.168.1.20,local_lock=none,addr=192.168.1.10\n"
    "121 22 0:63 / /srv/nfs4-ac rw,relatime shared:65 - nfs4 fileserver:/meter "
    "rw,vers=4.2,hard,proto=tcp,acregmin=600,acregmax=600,acdirmin=600,acdirmax=600,"
    "sec=sys,local_lock=none,addr=192.168.1.10\n"
    "130 22 0:64 / /mnt/ssh rw,nosuid,nodev,relatime shared:70 - fuse.sshfs "
    "admin@fileserver:/srv/meter rw,user_id=0,group_id=0\n"
    "131 22 0:65 / /mnt/gluster rw,relatime shared:71 - fuse.glusterfs gluster1:/meter "
    "rw,user_id=0,group_id=0,default_permissions,allow_other,max_read=131072\n"
    "132 22 0:66 / /mnt/other rw,relatime shared:72 - fuse.mysteryfs mysteryfs "
    "rw,user_id=0,group_id=0\n"
    "140 22 0:67 / /mnt/9p rw,relatime shared:73 - 9p hostshare rw,trans=virtio\n";

// The same kind of client through /proc/mounts.
const char kProcMounts[] =
    "/dev/vda1 / ext4 rw,relatime,errors=remount-ro 0 0\n"
    "//fileserver/meter /mnt/meter cifs rw,relatime,vers=3.1.1,cache=strict,nobrl,"
    "actimeo=1 0 0\n"
    "fileserver:/meter /srv/nfs4 nfs4 rw,relatime,vers=4.1,hard,proto=tcp,"
    "local_lock=none 0 0\n";

// Feeds both recorded tables to the same parser with no word about which format each one is, so
// the parser has to tell them apart from the text alone. A mountinfo line has a variable number of
// fields before a lone "-", with the type, source and file system options after it; a /proc/mounts
// line starts with the source and has fixed columns.
TEST(MountTable, ReadsBothFormats) {
  std::vector<Mount> info = doctor::parse_mount_table(kMountinfo);
  ASSERT_EQ(info.size(), 17u);
  // Mounts keep the order of the table's lines, so index 3 is the line that starts with 97. A line
  // put in above it in kMountinfo shifts this index and the one used below.
  const Mount& cifs = info[3];
  EXPECT_EQ(cifs.fs_type, "cifs");
  EXPECT_EQ(cifs.source, "//fileserver/meter");
  EXPECT_EQ(cifs.mount_point, "/mnt/meter");
  // The mount's own options first, then the file system's.
  EXPECT_EQ(cifs.options.front(), "rw");
  // option() has three answers: the text after "=" for a pair, an empty string for a bare flag
  // such as relatime, and nullopt for an option that is not there. Callers that look for a flag
  // must therefore test for nullopt, not for an empty value.
  EXPECT_EQ(cifs.option("vers"), "3.1.1");
  EXPECT_EQ(cifs.option("relatime"), "");
  // The next mount has the same source and does carry nobrl, so this also shows that options
  // belong to one mount and are not merged by source.
  EXPECT_EQ(cifs.option("nobrl"), std::nullopt);
  // The kernel writes a blank in a name as the octal escape \040, because blanks separate the
  // fields. The parser has to split first and decode afterwards; decoding first would cut this
  // name in two.
  EXPECT_EQ(info[4].mount_point, "/mnt/meter nobrl");

  std::vector<Mount> mounts = doctor::parse_mount_table(kProcMounts);
  ASSERT_EQ(mounts.size(), 3u);
  EXPECT_EQ(mounts[1].fs_type, "cifs");
  EXPECT_EQ(mounts[1].mount_point, "/mnt/meter");
  // Present as a bare flag here, hence the empty string, where the mountinfo entry for the same
  // mount point gave nullopt.
  EXPECT_EQ(mounts[1].option("nobrl"), "");
  EXPECT_EQ(mounts[2].option("vers"), "4.1");

  // A line with too few fields is dropped whole, and so is a blank one. Neither yields a
  // half-filled Mount or stops the parse.
  EXPECT_TRUE(doctor::parse_mount_table("garbage\n\n1 2 3\n").empty());
}

// The mount wanted is the one with the longest mount point that equals the path or is a
// whole-component parent of it. "/" is a parent of every absolute path, so it is the answer when
// nothing deeper fits: /mnt/meterlog shares its first ten characters with /mnt/meter, but the next
// one is "l" and not "/", so it falls back to the root.
TEST(MountTable, FindsTheMountHoldingADirectory) {
  std::vector<Mount> m = doctor::parse_mount_table(kMountinfo);
  const struct {
    const char* path;
    const char* mount_point;
  } cases[] = {
      {"/mnt/meter", "/mnt/meter"},
      {"/mnt/meter/log", "/mnt/meter"},
      {"/mnt/meterlog", "/"},  // a longer name, not a directory below
      {"/mnt/meter nobrl/log", "/mnt/meter nobrl"},
      {"/tmp/x", "/tmp"},
      {"/srv/nfs4/a/b", "/srv/nfs4"},
      {"/", "/"},
  };
  for (const auto& c : cases) {
    const Mount* found = doctor::mount_of(m, c.path);
    ASSERT_NE(found, nullptr) << c.path;
    EXPECT_EQ(found->mount_point, c.mount_point) << c.path;
  }
  // A relative path lies below no mount point, not even "/", so the result is null and callers
  // have to check for it before they use the mount.
  EXPECT_EQ(doctor::mount_of(m, "relative/dir"), nullptr);
  // A later mount on the same point hides the earlier one.
  std::vector<Mount> over = doctor::parse_mount_table(
      std::string(kMountinfo) +
      "150 97 0:70 / /mnt/meter rw - nfs4 other:/x rw,vers=4.2,local_lock=none\n");
  // Both entries for /mnt/meter match with equal length, so the tie must go to the later line:
  // nfs4, not cifs. The added line also has no shared: field, so its "-" comes directly after the
  // mount options.
  EXPECT_EQ(doctor::mount_of(over, "/mnt/meter/log")->fs_type, "nfs4");
}

TEST(MountTable, JudgesWhetherLocksReachTheServer) {
  std::vector<Mount> m = doctor::parse_mount_table(kMountinfo);
  // Fail marks locks that stay on the client, or a log that does not survive a restart; warn marks
  // stale data or behaviour that cannot be established. Limits matter as well as names: actimeo=1
  // on /mnt/meter passes while actimeo=30 on /mnt/slowattr warns. The nfs3-nolock line carries
  // both nolock and local_lock=all, and the finding must name nolock. The gluster case relies on
  // there being no readable /mnt/gluster/.meta on the machine that runs the test.
  const struct {
    const char* path;
    Status status;
    const char* reason;  // a part of the finding
  } cases[] = {
      {"/mnt/meter/log", Status::kOk, "locks go to the file server"},
      {"/mnt/meter nobrl/log", Status::kFail, "not sent to the file server"},
      {"/mnt/loose/log", Status::kWarn, "cache=loose"},
      {"/mnt/slowattr/log", Status::kWarn, "cached for 30 seconds"},
      {"/srv/nfs3/log", Status::kOk, "through lockd"},
      {"/srv/nfs3-nolock/log", Status::kFail, "(nolock)"},
      {"/srv/nfs3-posix/log", Status::kFail, "(local_lock=posix)"},
      {"/srv/nfs3-flock/log", Status::kWarn, "flock() locks"},
      {"/srv/nfs4/log", Status::kOk, "version 4"},
      {"/srv/nfs4-ac/log", Status::kWarn, "cached for 600 seconds"},
      {"/mnt/ssh/log", Status::kFail, "keeps locks on this machine"},
      {"/mnt/gluster/log", Status::kWarn, ".meta folder cannot be read"},
      {"/mnt/other/log", Status::kWarn, "depends on its daemon"},
      {"/mnt/9p/log", Status::kWarn, "does not know"},
      {"/tmp/log", Status::kFail, "gone when the machine restarts"},
      {"/", Status::kOk, "a local file system"},
  };
  for (const auto& c : cases) {
    const Mount* found = doctor::mount_of(m, c.path);
    ASSERT_NE(found, nullptr) << c.path;
    // Only the mount is passed on, not the path looked up, so the verdict is the same for every
    // directory on that mount.
    doctor::Finding f = doctor::assess_mount(*found);
    EXPECT_EQ(f.check, "mount");
    EXPECT_EQ(f.status, c.status) << c.path << ": " << f.finding;
    // Only a fragment is compared, so the wording around it can change without breaking the table.
    EXPECT_NE(f.finding.find(c.reason), std::string::npos) << c.path << ": " << f.finding;
    // The finding names where it looked; a problem says what to do.
    EXPECT_NE(f.finding.find(found->mount_point), std::string::npos) << f.finding;
    // Compares two truth values, so it checks both directions: an ok finding must have no hint,
    // and a warning or failure must have one.
    EXPECT_EQ(f.hint.empty(), c.status == Status::kOk) << c.path << ": " << f.hint;
  }
  // nobrl read from /proc/mounts as well.
  std::vector<Mount> pm = doctor::parse_mount_table(kProcMounts);
  EXPECT_EQ(doctor::assess_mount(*doctor::mount_of(pm, "/mnt/meter/x")).status,
            Status::kFail);
  // Version 4.1 here against 4.2 in the other table: the ok does not hang on one minor version.
  EXPECT_EQ(doctor::assess_mount(*doctor::mount_of(pm, "/srv/nfs4/x")).status,
            Status::kOk);
}

// What a GlusterFS client says of itself in its mount's .meta folder, as
// GlusterFS 10.3 writes it: the command line, and the translator graph with
// the volume's credentials in it.
std::string gluster_cmdline(const std::string& options) {
  // The options under test are spliced in among the fixed arguments, as they would stand on a real
  // command line. An empty string leaves two blanks in a row, which the reader of this file has to
  // cope with.
  return "{ \n  \"Cmdlinestr\": \"/usr/sbin/glusterfs --log-file=/var/log/ws1.log "
         "--process-name fuse --volfile-server=gluster1 " + options +
         " --volfile-id=/meter /mnt/gluster\"\n}";
}
// Builds the graph from the bottom up: each volume names the one beneath it in its subvolumes
// line, and the last volume is the top of the stack. The user name and password both contain the
// word "secret", which the test below searches for in the output.
std::string gluster_graph(bool quick_read) {
  std::string g =
      "volume meter-client-0\n    type protocol/client\n"
      "    option remote-host gluster1\n    option remote-subvolume /bricks/meter\n"
      "    option username 0d5e2c1f-secret-user\n"
      "    option password 9b7a44e0-secret-password\nend-volume\n\n"
      "volume meter-dht\n    type cluster/distribute\n    subvolumes meter-client-0\n"
      "end-volume\n\n"
      "volume meter-write-behind\n    type performance/write-behind\n"
      "    subvolumes meter-dht\nend-volume\n\n";
  // Holds the name of the highest translator so far, for the top volume to link to. With
  // quick-read the chain is meter, quick-read, write-behind, dht, client-0; without it, meter sits
  // directly on write-behind.
  std::string below = "meter-write-behind";
  if (quick_read) {
    g += "volume meter-quick-read\n    type performance/quick-read\n"
         "    subvolumes meter-write-behind\nend-volume\n\n";
    // Without this step quick-read would appear in the text but be bypassed by the top volume.
    below = "meter-quick-read";
  }
  return g + "volume meter\n    type debug/io-stats\n    subvolumes " + below +
         "\nend-volume\n";
}

// A GlusterFS mount fails while its client keeps small files' contents
// (quick-read), warns while its page cache outlives opens, and is ok with
// neither; the volume is named in the hint, its credentials nowhere.
TEST(MountTable, JudgesAGlusterClientByWhatItKeeps) {
  // The second case shows the precedence: quick-read fails the mount even when both page cache
  // options are set well. The last two show that, without quick-read, it takes both options
  // together to reach ok.
  const struct {
    bool quick_read;
    const char* options;
    Status status;
    const char* reason;
    const char* hint;
  } cases[] = {
      {true, "", Status::kFail, "quick-read", "gluster volume set meter performance.quick-read off"},
      {true, "--fopen-keep-cache=off --direct-io-mode=enable", Status::kFail,
       "quick-read", "performance.quick-read off"},
      {false, "", Status::kWarn, "Windows programs under Wine",
       "--direct-io-mode=enable"},
      {false, "--direct-io-mode=disable", Status::kWarn, "keeps file data", "--fopen-keep-cache=off"},
      {false, "--fopen-keep-cache=off --direct-io-mode=enable", Status::kOk,
       "past every cache", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.options) + (c.quick_read ? " quick-read" : ""));
    // Made anew inside the loop, so that no case reads the .meta files of the one before.
    testsupport::TempDir dir;
    plat::make_directory(dir.join(".meta"));
    plat::make_directory(dir.join(".meta") + "/graphs");
    plat::make_directory(dir.join(".meta") + "/graphs/active");
    // Both files have to be in place before assess_mount runs, since it reads them from below the
    // mount point.
    testsupport::write_text(dir.join(".meta") + "/cmdline", gluster_cmdline(c.options));
    testsupport::write_text(dir.join(".meta") + "/graphs/active/volfile",
                            gluster_graph(c.quick_read));
    // Built by hand instead of parsed, so that the mount point can be the temporary directory;
    // that leads assess_mount to the files just written.
    Mount m{"gluster1:/meter", dir.path(), "fuse.glusterfs",
            {"rw", "relatime", "user_id=0", "default_permissions", "allow_other"}};
    doctor::Finding f = doctor::assess_mount(m);
    EXPECT_EQ(f.status, c.status) << f.finding;
    EXPECT_NE(f.finding.find(c.reason), std::string::npos) << f.finding;
    EXPECT_NE(f.finding.find(dir.path()), std::string::npos) << f.finding;
    // For the ok case the expected text is empty and is found in any string, so the next check is
    // the one that proves there is no hint.
    EXPECT_NE(f.hint.find(c.hint), std::string::npos) << f.hint;
    EXPECT_EQ(f.hint.empty(), c.status == Status::kOk) << f.hint;
    // Finding and hint are joined so that one search covers all the text a user would see.
    EXPECT_EQ((f.finding + f.hint).find("secret"), std::string::npos);
  }
}

}  // namespace
