// swap_exec.cc: the end of an execution (see swap_exec.h): prepare the
// swap medium, swap the stub out of its DOS memory, run the child from the
// resident part, and restore the stub.
#include "stub/dos/swap_exec.h"

#include <cstring>
#include <optional>

#include "stub/dos/swap.h"
#include "stub/status.h"

namespace stub {
namespace {

// The execution's heap strings (the command tail and the redirection
// slots) as DOS blocks of the stub, so they go out with the swap image and
// come back with it.
class DosString {
 public:
  DosString() = default;
  explicit DosString(const std::string& text)
      : block_(static_cast<char*>(stub_block_alloc(text.size() + 1))) {
    if (block_) std::memcpy(block_, text.c_str(), text.size() + 1);
  }
  ~DosString() { stub_block_free(block_); }
  DosString(const DosString&) = delete;
  DosString& operator=(const DosString&) = delete;
  bool ok() const { return block_ != nullptr; }
  std::string text() const { return block_ ? block_ : ""; }

 private:
  char* block_ = nullptr;
};

// The largest free block of DOS memory, in paragraphs.
uint16_t largest_free(dosmem::Machine& m) {
  uint16_t seg = 0, largest = 0;
  if (m.allocate(0xFFFF, &seg, &largest) == 0) {  // cannot fit below 640 KiB
    m.free_block(seg);
    return 0xFFFF;
  }
  return largest;
}

}  // namespace

SwappedResult run_swapped(const SwappedChild& child) {
  SwappedResult result;
  dosmem::Machine* m = stub_machine();
  if (!m) {
    result.status = kStatusNoSwapMedium;
    return result;
  }
  const uint16_t psp = stub_psp();

  // The tail and the redirection names live in the stub's DOS memory while
  // the medium is prepared and the image written.
  DosString tail(child.texts.tail);
  std::optional<DosString> slots[3];
  bool stored = tail.ok();
  for (int i = 0; i < 3; ++i) {
    if (child.texts.names[i].has_value()) {
      slots[i].emplace(*child.texts.names[i]);
      stored = stored && slots[i]->ok();
    }
  }
  if (!stored) {
    result.status = kStatusNoMemory;
    return result;
  }

  // Enough free memory already: the child runs beside the whole stub.
  if (largest_free(*m) > child.memory_needed) {
    result.called = true;
    result.status = child.run(child.texts);
    return result;
  }

  // The swap medium, and the swap directory when a file is the medium.
  SwapSession session;
  int kind = prepare_swap(*m, psp, child.options, child.swap_directory,
                          &session);
  if (kind < 0) {
    result.status = prepare_failure_status(kind);
    return result;
  }

  // The child. What the resident part hands it is copied out of the stub's
  // memory before that memory goes.
  HandedTexts handed;
  handed.tail = tail.text();
  for (int i = 0; i < 3; ++i) {
    if (slots[i]) handed.names[i] = slots[i]->text();
  }
  uint16_t status = swap_out_and_run(*m, psp, &session, [&]() -> uint16_t {
    result.called = true;
    return child.run(handed);
  });
  result.status = status;  // the child's, or why it was not swapped out
  return result;
}

}  // namespace stub
