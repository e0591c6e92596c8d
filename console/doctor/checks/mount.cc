// mount.cc: the mount the log directory lies on (where the system has a
// mount table).
#include "console/doctor/check.h"
#include "console/doctor/mount_table.h"

namespace doctor {
namespace {

void check_mount(Share& s, const Options& o, Report* r) {
  if (!o.read_mount_table) return;  // no mount table on this system
  std::string text;
  if (!o.read_mount_table(&text)) {
    r->warn("mount", "the mount table cannot be read", "mount /proc");
    return;
  }
  std::string host = plat::host_path(s.state.log_dir);
  if (o.real_path) host = o.real_path(host);
  std::vector<Mount> mounts = parse_mount_table(text);
  const Mount* m = mount_of(mounts, host);
  if (!m) {
    r->warn("mount", host + ": on no mount of the mount table", "");
    return;
  }
  r->add(assess_mount(*m));
}

}  // namespace

namespace checks {
extern const CheckList mount;
constexpr Check kChecks[] = {
  {"mount", 120, kNeedsLogDirectory, check_mount},
};
const CheckList mount = kChecks;
}  // namespace checks

}  // namespace doctor
