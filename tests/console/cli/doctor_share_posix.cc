// doctor_share_posix.cc: the doctor share's permissions on POSIX.
#include <sys/stat.h>

#include <filesystem>

#include "tests/console/cli/doctor_share.h"

namespace doctortest {

void open_to_users(const DoctorShare& share) {
  namespace fs = std::filesystem;
  chmod(share.log_dir().c_str(), 01777);
  for (const auto& e : fs::directory_iterator(share.log_dir())) {
    // The records only to read, what the stubs write to write.
    std::string ext = e.path().extension().string();
    bool record = ext == ".@DT" || ext == ".ENV" || ext.rfind(".~", 0) == 0;
    chmod(e.path().c_str(), record ? 0644 : 0666);
  }
  for (const auto& e : fs::directory_iterator(share.apps())) {
    chmod(e.path().c_str(), 0755);
  }
}

}  // namespace doctortest
