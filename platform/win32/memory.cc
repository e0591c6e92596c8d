// memory.cc (Windows): pages and backing stores (platform/memory.h):
// committed pages given back by decommitting them, and delete-on-close
// temporary files.
#include <windows.h>
#include <psapi.h>

#include <utility>
#include <vector>

#include "platform/memory.h"

namespace plat {

// Hands out zeroed page ranges from the system, measures how much of a range or of the process is
// resident, and keeps data outside the address space in temporary files. A range keeps its address
// from reserve_pages through any discard_pages calls until release_pages. Store reads and writes
// carry their own offsets, so they do not depend on the file pointer, and the file lives only as
// long as its handle.
size_t page_size() {
  static const size_t size = [] {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return static_cast<size_t>(si.dwPageSize);
  }();
  return size;
}

void* reserve_pages(size_t bytes) {
  // Committed pages join the working set only when touched.
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

// The size goes unused because MEM_RELEASE demands 0 and the exact address reserve_pages returned;
// the whole range goes at once.
void release_pages(void* base, size_t) { VirtualFree(base, 0, MEM_RELEASE); }

// Decommitting takes in every page the range touches, so an unaligned base or length would also
// wipe neighbouring data on the edge pages.
void discard_pages(void* base, size_t bytes) {
  // Decommit drops the pages; committing again gives fresh zero pages that
  // cost nothing until touched.
  VirtualFree(base, bytes, MEM_DECOMMIT);
  VirtualAlloc(base, bytes, MEM_COMMIT, PAGE_READWRITE);
}

namespace {

// psapi functions through kernel32 (Windows 7 and later, Wine), so that
// nothing extra has to be linked.
template <typename F>
F kernel_function(const char* name) {
  // The name must start with "K32", since the psapi fallback skips its first three characters.
  HMODULE k = GetModuleHandleW(L"kernel32.dll");
  FARPROC p = k ? GetProcAddress(k, name) : nullptr;
  if (!p) {
    HMODULE ps = LoadLibraryW(L"psapi.dll");
    const char* plain = name + 3;  // without "K32"
    p = ps ? GetProcAddress(ps, plain) : nullptr;
  }
  return reinterpret_cast<F>(reinterpret_cast<void*>(p));
}

}  // namespace

int64_t process_resident_bytes() {
  using Fn = BOOL(WINAPI*)(HANDLE, PPROCESS_MEMORY_COUNTERS, DWORD);
  static Fn fn = kernel_function<Fn>("K32GetProcessMemoryInfo");
  if (!fn) return -1;
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof pmc;
  if (!fn(GetCurrentProcess(), &pmc, sizeof pmc)) return -1;
  return static_cast<int64_t>(pmc.WorkingSetSize);
}

int64_t resident_bytes(const void* base, size_t bytes) {
  using Fn = BOOL(WINAPI*)(HANDLE, PVOID, DWORD);
  static Fn fn = kernel_function<Fn>("K32QueryWorkingSetEx");
  if (!fn) return -1;
  // Rounds up to whole pages: with 4096-byte pages, 4097 bytes make 2, so the result can exceed
  // the size asked about.
  size_t pages = (bytes + page_size() - 1) / page_size();
  std::vector<PSAPI_WORKING_SET_EX_INFORMATION> info(pages);
  for (size_t i = 0; i < pages; ++i) {
    info[i].VirtualAddress =
        const_cast<char*>(static_cast<const char*>(base)) + i * page_size();
  }
  if (!fn(GetCurrentProcess(), info.data(),
          static_cast<DWORD>(pages * sizeof info[0]))) {
    return -1;
  }
  int64_t n = 0;
  for (const auto& e : info) n += e.VirtualAttributes.Valid ? 1 : 0;
  return n * static_cast<int64_t>(page_size());
}

// ---------------------------------------------------------------------------
// Backing stores

intptr_t BackingStore::new_store(uint64_t bytes) {
  wchar_t dir[MAX_PATH + 1], name[MAX_PATH + 1];
  // The prefix is kBackingStorePrefix.
  if (!GetTempPathW(MAX_PATH, dir) || !GetTempFileNameW(dir, L"QXM", 0, name)) {
    return kInvalid;
  }
  // Given 0 as its number, GetTempFileNameW has already created the file, hence CREATE_ALWAYS;
  // share mode 0 keeps other opens out.
  HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         CREATE_ALWAYS,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // No delete-on-close handle exists yet, so the file must be removed by name.
    DeleteFileW(name);
    return kInvalid;
  }
  LARGE_INTEGER size;
  size.QuadPart = static_cast<LONGLONG>(bytes);
  if (!SetFilePointerEx(h, size, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) {
    CloseHandle(h);
    return kInvalid;
  }
  return reinterpret_cast<intptr_t>(h);
}

bool BackingStore::read_store(uint64_t offset, void* buffer,
                              size_t count) {
  char* p = static_cast<char*>(buffer);
  while (count > 0) {
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    // Capped so that the count fits a DWORD: 0x18000000 bytes go as 0x10000000, then 0x8000000.
    DWORD chunk = static_cast<DWORD>(count > 0x10000000 ? 0x10000000 : count);
    DWORD got = 0;
    // Zero bytes read means the end of the file, and looping on would never finish; on false the
    // buffer may be partly filled.
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), p, chunk, &got, &ov) ||
        got == 0) {
      return false;
    }
    p += got;
    offset += got;
    count -= got;
  }
  return true;
}

bool BackingStore::write_store(uint64_t offset, const void* buffer,
                              size_t count) {
  const char* p = static_cast<const char*>(buffer);
  while (count > 0) {
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD chunk = static_cast<DWORD>(count > 0x10000000 ? 0x10000000 : count);
    DWORD put = 0;
    // A failure leaves the chunks already written in place.
    if (!WriteFile(reinterpret_cast<HANDLE>(handle_), p, chunk, &put, &ov) ||
        put == 0) {
      return false;
    }
    p += put;
    offset += put;
    count -= put;
  }
  return true;
}

void BackingStore::close() {
  if (is_open()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kInvalid;
  size_ = 0;
}

}  // namespace plat
