// memory.h: pages and backing stores, for memory that must leave the
// process's resident set while a child runs (the stub's DOS machine,
// stub/dos/dosmem.h): an address range reserved once and committed as it is
// touched, pages given back to the system, resident-memory figures, and
// backing stores that hold memory contents outside the resident set.
// Backends: platform/posix/memory.cc, platform/win32/memory.cc.
#ifndef QUORVA_PLATFORM_MEMORY_H_
#define QUORVA_PLATFORM_MEMORY_H_

#include <cstddef>
#include <cstdint>
#include <utility>

namespace plat {

size_t page_size();

// Reserves `bytes` of zeroed read-write memory, committed lazily: a page
// costs nothing until it is touched. nullptr on failure.
void* reserve_pages(size_t bytes);
void release_pages(void* base, size_t bytes);
// Gives the pages back to the system: they read as zero afterwards and no
// longer count as resident. `base` and `bytes` are page-aligned.
void discard_pages(void* base, size_t bytes);

// The process's resident memory in bytes (VmRSS; Windows: working set), -1
// when unknown.
int64_t process_resident_bytes();
// How many bytes of a page-aligned range are resident, -1 when unknown.
int64_t resident_bytes(const void* base, size_t bytes);

// Where a Windows backing store shows while it exists: a file of the
// temporary directory whose name begins with this. POSIX stores never show
// in any directory.
inline constexpr char kBackingStorePrefix[] = "QXM";

// A fixed-size store of bytes outside the process's memory (POSIX: an
// anonymous memory file; Windows: a delete-on-close temporary file), gone
// at close and when the process ends. Move-only.
class BackingStore {
 public:
  BackingStore() = default;
  ~BackingStore() { close(); }
  BackingStore(BackingStore&& other) noexcept
      : handle_(std::exchange(other.handle_, kInvalid)),
        size_(std::exchange(other.size_, 0)) {}
  BackingStore& operator=(BackingStore&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, kInvalid);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  BackingStore(const BackingStore&) = delete;
  BackingStore& operator=(const BackingStore&) = delete;

  // Creates the store with `bytes` zero bytes; only what is written takes
  // space. False on failure.
  bool create(uint64_t bytes) {
    close();
    handle_ = new_store(bytes);
    size_ = is_open() ? bytes : 0;
    return is_open();
  }
  // Transfers within the store; false for a closed store, a range past its
  // end, or a system failure.
  bool read(uint64_t offset, void* buffer, size_t count) {
    return fits(offset, count) && read_store(offset, buffer, count);
  }
  bool write(uint64_t offset, const void* buffer, size_t count) {
    return fits(offset, count) && write_store(offset, buffer, count);
  }
  uint64_t size() const { return size_; }
  bool is_open() const { return handle_ != kInvalid; }
  void close();

  static constexpr intptr_t kInvalid = -1;

 private:
  bool fits(uint64_t offset, size_t count) const {
    return is_open() && count <= size_ && offset <= size_ - count;
  }
  // The backend's part: a new store of `bytes` zero bytes (kInvalid on
  // failure), and transfers for a range that fits.
  static intptr_t new_store(uint64_t bytes);
  bool read_store(uint64_t offset, void* buffer, size_t count);
  bool write_store(uint64_t offset, const void* buffer, size_t count);

  intptr_t handle_ = kInvalid;
  uint64_t size_ = 0;
};

}  // namespace plat

#endif  // QUORVA_PLATFORM_MEMORY_H_
