// mount_table.h: the Linux mount table as text (/proc/self/mountinfo or
// /proc/mounts), the mount that holds a directory, and what its file system
// and options mean for byte-range locks between machines.
//
// Portable: the text comes from whoever can read it (the tool's host
// backend on Linux); the tests feed recorded tables.
#ifndef QUORVA_CONSOLE_DOCTOR_MOUNT_TABLE_H_
#define QUORVA_CONSOLE_DOCTOR_MOUNT_TABLE_H_

#include <optional>
#include <string>
#include <vector>

#include "console/doctor/findings.h"

namespace doctor {

struct Mount {
  std::string source;       // "//srv/meter", "srv:/export", "/dev/sda1"
  std::string mount_point;  // "/mnt/meter", octal escapes decoded
  std::string fs_type;      // "cifs", "nfs4", "fuse.sshfs"
  // The per-mount and the file system's own options, in that order
  // ("rw", "vers=3.1.1", "nobrl", ...).
  std::vector<std::string> options;

  // The value of "name=value", or of a bare "name" (an empty value); none
  // when the option is absent. The last one given wins.
  std::optional<std::string> option(const std::string& name) const;
};

// Reads either format, line by line; lines that fit neither are skipped.
// In mountinfo, "\040" and the other octal escapes of a path are decoded.
std::vector<Mount> parse_mount_table(const std::string& text);

// The mount holding `host_path` (an absolute path, already free of
// symbolic links): the one with the longest mount point that is the path
// or one of its parents; of mounts on the same point the last, which hides
// the others. Null when none matches.
const Mount* mount_of(const std::vector<Mount>& mounts,
                      const std::string& host_path);

// What the mount means for QUORVA's locks: a fail when locks stay on this
// machine (CIFS "nobrl", NFS "nolock" or "local_lock=all|posix", FUSE file
// systems known to keep locks local), a warning for what weakens them or
// cannot be known (NFS "local_lock=flock", CIFS "cache=loose", attribute
// caches far beyond the defaults, other FUSE file systems), else ok. The
// finding names the file system, the mount point and the options read.
// For GlusterFS it also reads the client's own account of itself under
// the mount point (.meta/cmdline, .meta/graphs/active/volfile): a fail
// while it runs quick-read, a warning while its page cache outlives opens
// (Wine's reads do not get past it) or when .meta cannot be read.
Finding assess_mount(const Mount& m);

}  // namespace doctor

#endif  // QUORVA_CONSOLE_DOCTOR_MOUNT_TABLE_H_
