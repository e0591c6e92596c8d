// memory.cc (POSIX): pages and backing stores (platform/memory.h):
// anonymous mappings given back with madvise, and anonymous memory files.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/memory.h"

namespace plat {

size_t page_size() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

void* reserve_pages(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void release_pages(void* base, size_t bytes) { munmap(base, bytes); }

void discard_pages(void* base, size_t bytes) {
  // Private anonymous pages read as zero after MADV_DONTNEED.
  madvise(base, bytes, MADV_DONTNEED);
}

int64_t process_resident_bytes() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return -1;
  long total = 0, resident = 0;
  int n = std::fscanf(f, "%ld %ld", &total, &resident);
  std::fclose(f);
  if (n != 2) return -1;
  return static_cast<int64_t>(resident) * static_cast<int64_t>(page_size());
}

int64_t resident_bytes(const void* base, size_t bytes) {
  size_t pages = (bytes + page_size() - 1) / page_size();
  std::vector<unsigned char> vec(pages);
  if (mincore(const_cast<void*>(base), bytes, vec.data()) != 0) return -1;
  int64_t n = 0;
  for (unsigned char v : vec) n += v & 1;
  return n * static_cast<int64_t>(page_size());
}

// ---------------------------------------------------------------------------
// Backing stores

namespace {

// An anonymous memory file: no directory entry, no file system journal, and
// its pages count towards no process's resident set while it is not
// mapped. A temporary file where the system has none.
int open_store() {
  int fd = memfd_create("quorva-store", MFD_CLOEXEC);
  if (fd >= 0) return fd;
  const char* dir = std::getenv("TMPDIR");
  std::string d = dir && *dir ? dir : "/tmp";
  std::string name = d + "/quorva-xmem-XXXXXX";
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  fd = mkstemp(buf.data());
  if (fd < 0) return -1;
  unlink(buf.data());
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

}  // namespace

intptr_t BackingStore::new_store(uint64_t bytes) {
  int fd = open_store();
  if (fd < 0) return kInvalid;
  if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
    ::close(fd);
    return kInvalid;
  }
  return fd;
}

bool BackingStore::read_store(uint64_t offset, void* buffer,
                              size_t count) {
  char* p = static_cast<char*>(buffer);
  while (count > 0) {
    ssize_t n = pread(static_cast<int>(handle_), p, count,
                      static_cast<off_t>(offset));
    if (n < 0) return false;
    if (n == 0) {  // a hole past the written data of a short file
      for (size_t i = 0; i < count; ++i) p[i] = 0;
      return true;
    }
    p += n;
    offset += static_cast<uint64_t>(n);
    count -= static_cast<size_t>(n);
  }
  return true;
}

bool BackingStore::write_store(uint64_t offset, const void* buffer,
                              size_t count) {
  const char* p = static_cast<const char*>(buffer);
  while (count > 0) {
    ssize_t n = pwrite(static_cast<int>(handle_), p, count,
                       static_cast<off_t>(offset));
    if (n <= 0) return false;
    p += n;
    offset += static_cast<uint64_t>(n);
    count -= static_cast<size_t>(n);
  }
  return true;
}

void BackingStore::close() {
  if (is_open()) ::close(static_cast<int>(handle_));
  handle_ = kInvalid;
  size_ = 0;
}

}  // namespace plat
