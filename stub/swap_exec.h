// swap_exec.h: the end of an execution, once the program and its tail are
// known: prepare the swap medium, swap the stub out, run the child, and
// restore the stub.
#ifndef QUORVA_STUB_SWAP_EXEC_H_
#define QUORVA_STUB_SWAP_EXEC_H_

#include "stub/exec.h"

namespace stub {

// Runs the child described by `request` with the stub swapped out, and
// returns the execution status: the child's return-code word (ran set), or
// 0x101/0x102 (no medium), 0x3xx (start failed), 0x5xx (swapping failed),
// 0x6xx (redirection failed). A failure to restore the stub after the
// child ended does not return: the stub exits with status 255.
ExecResult run_swapped(const ChildRequest& request);

}  // namespace stub

#endif  // QUORVA_STUB_SWAP_EXEC_H_
