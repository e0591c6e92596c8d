// dos2_build.cc: compiled with QUORVA_DOS2 defined, as the QUORVA-DOS2 stub
// is, so a test can check what the stub's form of the entry point does in
// that build while the rest of the test program is the QUORVA build.
#include "metering/slot_file.h"

namespace mtest {

metering::SlotVariant dos2_build_variant() {
  return metering::kBuildSlotVariant;
}

int16_t dos2_build_slot_layer(int op, const std::string& path, int16_t n,
                              const uint8_t* user_id) {
  return metering::slot_layer(op, path, n, user_id);
}

}  // namespace mtest
