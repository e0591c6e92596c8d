// state.cc: where the stub's working state lives (see state.h).
#include "stub/state.h"

#include <new>

namespace stub {
namespace {

// The place is chosen once, when placement()'s static is initialised, so both accessors always
// report the same decision. A missing or too small DOS block selects the static fallback; neither
// state is ever freed here.
struct Placement {
  StubState* state = nullptr;
  bool in_dos_memory = false;
};

Placement& placement() {
  static Placement p = [] {
    Placement out;
    size_t bytes = 0;
    uint8_t* data = own_data(&bytes);
    if (data != nullptr && bytes >= sizeof(StubState)) {
      out.state = new (data) StubState{};
      out.in_dos_memory = true;
    } else {
      static StubState fallback{};
      out.state = &fallback;
    }
    return out;
  }();
  return p;
}

}  // namespace

StubState& stub_state() { return *placement().state; }

bool stub_state_in_dos_memory() { return placement().in_dos_memory; }

}  // namespace stub
