// mount_table.cc: reading the mount table and judging the log directory's
// mount (see mount_table.h).
#include "console/doctor/mount_table.h"

#include <cstdlib>
#include <sstream>

#include "platform/platform.h"

namespace doctor {

namespace {

// Empty pieces are dropped: "rw,,nobrl" split at ',' gives "rw" and "nobrl", and an empty text
// gives an empty list.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep)) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

// Any run of blanks or tabs separates two fields, so a blank line has none and both line parsers
// refuse it by their field counts. This has to run before unescape(), since a decoded path may
// itself hold a blank.
std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string f;
  while (in >> f) out.push_back(f);
  return out;
}

// The kernel writes a blank, tab, newline and backslash in a path as
// \040, \011, \012 and \134.
std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a backslash with three octal digits after it is decoded; the first digit stops at 3 so
    // that the value fits one byte. "\040" becomes 0*64 + 4*8 + 0 = 32, a blank. Other text, an
    // escape cut short at the end included, is copied as it stands.
    if (text[i] == '\\' && i + 3 < text.size() &&
        text[i + 1] >= '0' && text[i + 1] <= '3' && text[i + 2] >= '0' &&
        text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
      out += static_cast<char>((text[i + 1] - '0') * 64 +
                               (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
      // Steps over the three digits, and the loop's own ++i over the backslash. A decoded
      // backslash is thus not read again: "\134040" becomes the text "\040", not a blank.
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Appends, so that mountinfo's per-mount options stay ahead of the file system's own. As
// Mount::option() takes the last match, the file system's value wins where both give one.
void add_options(Mount* m, const std::string& list) {
  for (std::string& o : split(list, ',')) m->options.push_back(std::move(o));
}

// mountinfo: ID PARENT MAJ:MIN ROOT POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER
bool parse_mountinfo_line(const std::vector<std::string>& f, Mount* m) {
  // Ten fields is a line without tags; the six of a /proc/mounts line fail here. Every test comes
  // before the first write to *m, so a refused line leaves it untouched for parse_mounts_line().
  if (f.size() < 10) return false;
  if (f[2].find(':') == std::string::npos) return false;
  // The number of tags varies, so the lone "-" is searched for from index 6, the first place after
  // the options. With one tag it is at 7, the type at 8, the source at 9 and the super options at
  // 10.
  size_t dash = 6;
  while (dash < f.size() && f[dash] != "-") ++dash;
  if (dash + 2 >= f.size()) return false;
  m->mount_point = unescape(f[4]);
  m->fs_type = f[dash + 1];
  m->source = unescape(f[dash + 2]);
  add_options(m, f[5]);
  // A line that ends after the source is still taken, with the per-mount options alone.
  if (dash + 3 < f.size()) add_options(m, f[dash + 3]);
  return true;
}

// /proc/mounts: SOURCE POINT TYPE OPTIONS FREQ PASS
bool parse_mounts_line(const std::vector<std::string>& f, Mount* m) {
  // The test for '/' also turns away a mountinfo line that the other parser refused: its second
  // field is a parent ID, not a path.
  if (f.size() < 4 || f[1].empty() || f[1][0] != '/') return false;
  m->source = unescape(f[0]);
  m->mount_point = unescape(f[1]);
  m->fs_type = f[2];
  add_options(m, f[3]);
  return true;
}

// compare() cuts the range to the length of `s`, so a text shorter than the prefix simply differs.
bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

std::string options_text(const Mount& m) {
  std::string out;
  for (const std::string& o : m.options) out += (out.empty() ? "" : ",") + o;
  return out;
}

// A number of seconds given as an option, or -1.
long seconds_option(const Mount& m, const std::string& name) {
  // The whole value must be a number: "actimeo=60" gives 60, "actimeo=60s" gives -1. Callers take
  // a negative result as "not given". strtol() caps a number too large for a long at the largest
  // one, which still exceeds the callers' limits.
  std::optional<std::string> v = m.option(name);
  if (!v || v->empty()) return -1;
  char* end = nullptr;
  long n = std::strtol(v->c_str(), &end, 10);
  return *end == '\0' ? n : -1;
}

// FUSE file systems whose daemons do not take part in POSIX locks, so the
// kernel keeps every lock on this machine; and those that pass locks on to
// their servers.
const char* const kFuseLocal[] = {"sshfs", "rclone", "s3fs", "gcsfuse",
                                  "goofys", "davfs", "httpfs", "curlftpfs"};
// Both lists hold the part of the type after "fuse." and are compared whole: "fuse.sshfs" is
// looked up as "sshfs".
const char* const kFuseShared[] = {"ceph-fuse", "ceph",
                                   "lizardfs", "moosefs", "mfs", "beegfs"};

// The arrays have no end marker and arrive as bare pointers, so `n` must be the array's own
// std::size().
bool in_list(const std::string& name, const char* const* list, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (name == list[i]) return true;
  }
  return false;
}

// "fuseblk" belongs here because it has no dot after "fuse": the FUSE branch of assess_mount()
// does not match it.
const char* const kLocalTypes[] = {"ext2", "ext3", "ext4", "xfs", "btrfs",
                                   "zfs", "f2fs", "jfs", "reiserfs",
                                   "overlay", "vfat", "exfat", "ntfs", "ntfs3",
                                   "fuseblk", "bcachefs"};
// File systems in memory: what they hold is gone when the machine stops.
const char* const kMemoryTypes[] = {"tmpfs", "ramfs"};

// A small file of the client's .meta folder, or nothing.
std::optional<std::string> read_meta(const Mount& m, const std::string& name) {
  plat::File f;
  if (plat::open_file(m.mount_point + "/.meta/" + name,
                      {.access = plat::Access::kRead}, &f) != 0) {
    return std::nullopt;
  }
  std::string text;
  char buf[4096];
  long got;
  // Reading stops once 1 MiB is reached, so a file that never ends cannot hold up the check; the
  // last block may carry the text a little past that.
  while (text.size() < (1u << 20) && (got = plat::read_file(f, buf, sizeof buf)) > 0) {
    text.append(buf, static_cast<size_t>(got));
  }
  // A read error throws away what was already read. Half a volfile could lack its quick-read
  // volume and would then be judged as if the client did not run it.
  return got < 0 ? std::nullopt : std::optional<std::string>(text);
}

// The value of a client option "--name=value" on its command line (a bare
// "--name" gives ""); none when absent.
std::optional<std::string> client_option(const std::string& cmdline,
                                         const std::string& name) {
  std::optional<std::string> found;
  for (const std::string& w : split(cmdline, ' ')) {
    // Closing quotes and commas are taken off the end of a copy, since a value with a quote still
    // on it would not equal "enable" in is_true().
    std::string word = w;
    while (!word.empty() && (word.back() == '"' || word.back() == ',')) word.pop_back();
    if (word == "--" + name) {
      found = std::string();
    } else if (starts_with(word, "--" + name + "=")) {
      // Skips the name and three more characters, the two dashes and the '='. For "volfile-id"
      // that is 13, so "--volfile-id=/vol" gives "/vol". A later match replaces an earlier one.
      found = word.substr(name.size() + 3);
    }
  }
  return found;
}

// An absent option is false. The comparison is exact and minds case: "enable" counts as true,
// "Enable" and "disable" do not.
bool is_true(const std::optional<std::string>& v) {
  if (!v) return false;
  for (const char* t : {"", "enable", "on", "yes", "true", "1"}) {
    if (*v == t) return true;
  }
  return false;
}

// The names of the translator graph's volumes of one type
// ("performance/quick-read"), from its volfile.
std::vector<std::string> volumes_of_type(const std::string& volfile,
                                         const std::string& type) {
  std::vector<std::string> out;
  std::istringstream in(volfile);
  std::string line, volume;
  while (std::getline(in, line)) {
    std::vector<std::string> f = fields_of(line);
    // Remembers the name until the block's "type" line, which comes after it. An "end-volume" line
    // is a single field and matches neither test.
    if (f.size() >= 2 && f[0] == "volume") volume = f[1];
    if (f.size() >= 2 && f[0] == "type" && f[1] == type) out.push_back(volume);
  }
  return out;
}

// GlusterFS's FUSE client sends locks to the bricks; what can spoil the
// counts is what it keeps between a program and the bricks. It tells of
// that in the virtual .meta folder of its mount: its command line and the
// graph of translators it runs (whose text also holds the volume's
// credentials: nothing of it is shown but names).
Finding assess_glusterfs(const Mount& m, Finding f) {
  std::optional<std::string> cmdline = read_meta(m, "cmdline");
  std::optional<std::string> graph = read_meta(m, "graphs/active/volfile");
  // Stands in the hints as a placeholder when the command line does not tell the volume. A leading
  // slash of the volfile-id is dropped: "/vol" is shown as "vol".
  std::string volume = "VOLUME";
  if (cmdline) {
    std::optional<std::string> id = client_option(*cmdline, "volfile-id");
    if (id && !id->empty()) volume = (*id)[0] == '/' ? id->substr(1) : *id;
  }
  // Appends to the finding, which the caller has already filled with the mount's description, so
  // each path may call it only once. `f` is this function's own copy.
  auto verdict = [&](Status s, const std::string& why, const std::string& hint) {
    f.status = s;
    f.finding += ": " + why;
    f.hint = hint;
    return f;
  };
  // Has to come first: the tests below dereference both texts.
  if (!cmdline || !graph) {
    return verdict(Status::kWarn,
                   "the GlusterFS client's .meta folder cannot be read, so "
                   "whether it keeps small files' contents (quick-read) is "
                   "not known",
                   "on the server: gluster volume set " + volume +
                       " performance.quick-read off");
  }
  // Tested before direct-io-mode because only one finding is returned and a failure must not be
  // hidden behind a warning.
  if (!volumes_of_type(*graph, "performance/quick-read").empty()) {
    return verdict(Status::kFail,
                   "the client runs quick-read, which hands out small files' "
                   "contents from its own copy for a second: counters and "
                   "slots other machines changed read old, and starts go "
                   "uncounted",
                   "on the server: gluster volume set " + volume +
                       " performance.quick-read off");
  }
  if (!is_true(client_option(*cmdline, "direct-io-mode"))) {
    return verdict(Status::kWarn,
                   "locks go to the bricks and QUORVA's Linux programs read "
                   "past this client's page cache, but it keeps file data "
                   "across opens: Windows programs under Wine on this mount "
                   "read other machines' counters old",
                   "where Wine runs QUORVA's Windows stubs, mount with "
                   "glusterfs --fopen-keep-cache=off --direct-io-mode=enable "
                   "(docs/deployment.md)");
  }
  return verdict(Status::kOk,
                 "locks go to the bricks, and reads to the server past every "
                 "cache (direct-io-mode, no quick-read)",
                 "");
}

}  // namespace

// Goes on to the end instead of stopping at the first match: of "vers=3" and "vers=4.1" the later
// one is returned. The '=' in the prefix keeps "local" from matching "local_lock=none".
std::optional<std::string> Mount::option(const std::string& name) const {
  std::optional<std::string> found;
  for (const std::string& o : options) {
    if (o == name) {
      found = std::string();
    } else if (starts_with(o, name + "=")) {
      found = o.substr(name.size() + 1);
    }
  }
  return found;
}

std::vector<Mount> parse_mount_table(const std::string& text) {
  std::vector<Mount> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f = fields_of(line);
    // A new Mount for each line, since add_options() appends and would otherwise carry options
    // over from the line before.
    Mount m;
    if (parse_mountinfo_line(f, &m) || parse_mounts_line(f, &m)) {
      out.push_back(std::move(m));
    }
  }
  return out;
}

// The result points into `mounts`, so it is good only while that vector lives and is not changed.
const Mount* mount_of(const std::vector<Mount>& mounts,
                      const std::string& host_path) {
  const Mount* best = nullptr;
  for (const Mount& m : mounts) {
    const std::string& p = m.mount_point;
    // The root is a case of its own, because the character after its "/" is not another slash. For
    // the rest, the path must end at the mount point or go on with '/': "/mnt/meter" holds
    // "/mnt/meter/log" but not "/mnt/meter2".
    bool holds = p == "/" ? !host_path.empty() && host_path[0] == '/'
                          : starts_with(host_path, p) &&
                                (host_path.size() == p.size() ||
                                 host_path[p.size()] == '/');
    // Two mount points of equal length that both hold the path are the same point, so >= lets the
    // later line of the table win.
    if (holds && (!best || p.size() >= best->mount_point.size())) best = &m;
  }
  return best;
}

// The type picks a branch, and the first test that matches returns the only finding. Within the
// CIFS and NFS branches the failures are therefore tested before the warnings; a new test has to
// keep that order.
Finding assess_mount(const Mount& m) {
  Finding f;
  f.check = "mount";
  std::string where = m.fs_type + " " + m.source + " on " + m.mount_point +
                      " (" + options_text(m) + ")";
  const std::string& t = m.fs_type;
  auto verdict = [&](Status s, const std::string& why, const std::string& hint) {
    f.status = s;
    f.finding = where + (why.empty() ? "" : ": " + why);
    f.hint = hint;
    return f;
  };

  if (t == "cifs" || t == "smb3" || t == "smbfs") {
    if (m.option("nobrl") || m.option("nolock")) {
      return verdict(Status::kFail,
                     "byte-range locks are not sent to the file server, so "
                     "users of other machines are not counted",
                     "mount without nobrl");
    }
    // An absent option compares unequal to any string, so a mount that does not name its cache
    // mode passes this test.
    if (m.option("cache") == std::string("loose")) {
      return verdict(Status::kWarn,
                     "cache=loose keeps file data cached against what other "
                     "machines write",
                     "mount with cache=strict (the default) or cache=none");
    }
    // acregmax is asked only when actimeo is missing or not a number; "actimeo=0" stays 0. A value
    // of 1 passes and 2 is warned about.
    long ac = seconds_option(m, "actimeo");
    if (ac < 0) ac = seconds_option(m, "acregmax");
    if (ac > 1) {
      return verdict(Status::kWarn,
                     "attributes are cached for " + std::to_string(ac) +
                         " seconds: sizes and times other machines change "
                         "are seen late",
                     "mount with actimeo=1 (the default) or less");
    }
    return verdict(Status::kOk, "byte-range locks go to the file server", "");
  }

  if (t == "nfs" || t == "nfs4") {
    std::optional<std::string> vers = m.option("vers");
    if (!vers) vers = m.option("nfsvers");
    // A mount of type "nfs" with "vers=4.2" counts as version 4 too. This chooses the wording of
    // the hint and of the ok finding, not the status.
    bool v4 = t == "nfs4" || (vers && !vers->empty() && (*vers)[0] == '4');
    std::optional<std::string> local = m.option("local_lock");
    if (m.option("nolock") || local == std::string("all") ||
        local == std::string("posix")) {
      // *local is read only when nolock is absent. The condition above can then have held only
      // through local_lock, so there is a value to read.
      return verdict(Status::kFail,
                     "POSIX locks are kept on this machine (" +
                         std::string(m.option("nolock") ? "nolock"
                                                         : "local_lock=" + *local) +
                         "), so users of other machines are not counted",
                     v4 ? "mount without nolock and with local_lock=none"
                        : "mount with lock and local_lock=none, and run "
                          "rpc.statd (lockd) on client and server");
    }
    if (local == std::string("flock")) {
      return verdict(Status::kWarn,
                     "flock() locks are kept on this machine; QUORVA's "
                     "POSIX locks still go to the server",
                     "use local_lock=none unless Samba re-exports this "
                     "mount");
    }
    long ac = seconds_option(m, "actimeo");
    if (ac < 0) ac = seconds_option(m, "acregmax");
    // The limit is wider than for CIFS: 60 seconds pass here and 61 are warned about.
    if (ac > 60) {
      return verdict(Status::kWarn,
                     "attributes are cached for " + std::to_string(ac) +
                         " seconds: sizes and times other machines change "
                         "are seen late",
                     "drop actimeo, or keep it at 60 seconds or less");
    }
    return verdict(Status::kOk,
                   v4 ? "NFS version 4 keeps locks on the server"
                      : "NFS version 2/3 locks go to the server through lockd",
                   "");
  }

  // Must stand before the general FUSE branch: "glusterfs" is in neither FUSE list and would end
  // there with the warning for unknown daemons. The finding is filled first because
  // assess_glusterfs() adds its verdict to it.
  if (t == "fuse.glusterfs") {
    f.finding = where;
    return assess_glusterfs(m, f);
  }
  if (starts_with(t, "fuse.") || t == "fuse") {
    // Drops the five characters of "fuse.". A bare "fuse" leaves an empty name, which is in
    // neither list, and so gets the warning below.
    std::string sub = t.size() > 5 ? t.substr(5) : std::string();
    if (in_list(sub, kFuseLocal, std::size(kFuseLocal))) {
      return verdict(Status::kFail,
                     "this FUSE file system keeps locks on this machine, so "
                     "users of other machines are not counted",
                     "put the log directory on a CIFS or NFS mount, or on the "
                     "file server's own disk");
    }
    if (in_list(sub, kFuseShared, std::size(kFuseShared))) {
      return verdict(Status::kOk, "this FUSE file system passes locks to its "
                                  "servers", "");
    }
    return verdict(Status::kWarn,
                   "a FUSE file system: whether its locks reach other "
                   "machines depends on its daemon",
                   "check that two machines cannot lock one byte at once, "
                   "or use a CIFS or NFS mount");
  }

  if (in_list(t, kMemoryTypes, std::size(kMemoryTypes))) {
    return verdict(Status::kFail,
                   "a file system in memory: every counter and audit log is "
                   "gone when the machine restarts",
                   "put the log directory on a disk (quorva-admin setup "
                   "--force LOGDIR names another)");
  }
  if (in_list(t, kLocalTypes, std::size(kLocalTypes))) {
    return verdict(Status::kOk,
                   "a local file system: its locks hold for the file "
                   "server's exports (Samba, NFS) as set up in "
                   "docs/deployment.md",
                   "");
  }
  // A type that no branch names gets a warning rather than ok, so a new file system has to be
  // added to a list before it can pass.
  return verdict(Status::kWarn,
                 "a file system this check does not know: whether its locks "
                 "reach other machines is not known",
                 "check that two machines cannot lock one byte at once");
}

}  // namespace doctor
