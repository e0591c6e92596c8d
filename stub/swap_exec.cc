// swap_exec.cc: the swap steps of an execution. Nothing is swapped yet: the
// child runs beside the whole stub, which the execution allows until a swap
// medium exists.
#include "stub/swap_exec.h"

namespace stub {

ExecResult run_swapped(const ChildRequest& request) {
  // Step 5 (prepare the medium) has nothing to prepare; step 6 runs the
  // child directly.
  return hand_over_and_run(request);
}

}  // namespace stub
