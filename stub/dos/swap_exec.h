// swap_exec.h: the end of an execution, once the program and its tail are
// known: prepare the swap medium, swap the stub out, run the child, and
// restore the stub. What runs the child is the caller's; this part knows
// only the texts it must keep in the stub's DOS memory meanwhile.
#ifndef QUORVA_STUB_DOS_SWAP_EXEC_H_
#define QUORVA_STUB_DOS_SWAP_EXEC_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace stub {

// The texts one execution hands its child: the command tail and the file
// names of the three redirections (standard input, output, error). They
// live in the stub's DOS memory until that memory is swapped out, so what
// the child is given is what came through the swap.
struct HandedTexts {
  std::string tail;
  std::optional<std::string> names[3];
};

// What one swapped execution is given.
struct SwappedChild {
  HandedTexts texts;
  uint16_t options = 0;        // the swap options (status.h)
  uint16_t memory_needed = 0;  // swap unless more paragraphs than this are free
  // The swap directory, asked only when a file becomes the medium.
  std::function<std::string()> swap_directory;
  // Runs the child with the texts as handed and returns its execution
  // status; called at most once, from the resident part.
  std::function<uint16_t(const HandedTexts& texts)> run;
};

// The end of one swapped execution: the child's status when `run` was
// called, else the status of what kept it from being called.
struct SwappedResult {
  uint16_t status = 0;
  bool called = false;
};

// Runs `child` with the stub swapped out (or beside the whole stub when
// enough memory is free). The status when the child was not called:
// 0x101/0x102 (no medium), 0x208 (no memory for the texts), 0x501/0x502
// (swapping failed). A failure to restore the stub after the child ended
// does not return: the stub exits with status 255.
SwappedResult run_swapped(const SwappedChild& child);

}  // namespace stub

#endif  // QUORVA_STUB_DOS_SWAP_EXEC_H_
