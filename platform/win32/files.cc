// platform/win32/files.cc: files, byte-range locks and attributes on Win32.
#include <windows.h>
#include <winternl.h>

#include <algorithm>

#include "platform/backend.h"
#include "platform/fault.h"
#include "platform/platform.h"
#include "platform/win32/internal.h"

namespace plat {

// ---------------------------------------------------------------------------
// Error codes

namespace win32 {

int dos_error(DWORD code) {
  switch (code) {
    case ERROR_SUCCESS:
      return kOk;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_COMMITMENT_LIMIT:
      return kErrNoMemory;
    case ERROR_ALREADY_EXISTS:
      return kErrFileExists;
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
    case ERROR_INVALID_EXE_SIGNATURE:
    case ERROR_EXE_MARKED_INVALID:
      return kErrBadFormat;
    case ERROR_DIR_NOT_EMPTY:
    case ERROR_PRIVILEGE_NOT_HELD:
    case 740:  // ERROR_ELEVATION_REQUIRED
      return kErrAccessDenied;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return kErrPathNotFound;
    case ERROR_IO_PENDING:
      return kErrLockViolation;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      return 39;  // DOS "disk full"
    default:
      break;
  }
  // The Win32 codes below 89 are the DOS codes themselves.
  if (code < 89) return static_cast<int>(code);
  return kErrGeneralFailure;
}

}  // namespace win32

// ---------------------------------------------------------------------------
// Opening and closing

namespace {

// What regular_only accepts: a file on a disk, not a directory or device.
// What no_follow accepts besides (`single_name`): not a reparse point
// (symbolic link, junction, mount point) and no other name, as a second
// hard link is as good as a planted symbolic link.
bool disk_file(HANDLE h, bool single_name) {
  if (GetFileType(h) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return false;
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
    return false;
  }
  return !single_name || (!(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                          info.nNumberOfLinks <= 1);
}

}  // namespace

int backend::open(const std::string& path, const OpenMode& mode, File* out) {
  bool writing = mode.access != Access::kRead;
  DWORD access = 0;
  switch (mode.access) {
    case Access::kRead: access = GENERIC_READ; break;
    case Access::kWrite: access = GENERIC_WRITE; break;
    case Access::kReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
  }
  if (mode.append && writing) {
    // Without FILE_WRITE_DATA every write goes to the end of the file.
    access &= ~GENERIC_WRITE;
    access |= FILE_GENERIC_WRITE & ~FILE_WRITE_DATA;
  }
  DWORD share = mode.share == Share::kDenyNone
                    ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                    : FILE_SHARE_READ;
  DWORD disposition = OPEN_EXISTING;
  switch (mode.disposition) {
    case Disposition::kOpenExisting: disposition = OPEN_EXISTING; break;
    case Disposition::kOpenAlways: disposition = OPEN_ALWAYS; break;
    case Disposition::kCreateAlways: disposition = CREATE_ALWAYS; break;
    case Disposition::kCreateNew: disposition = CREATE_NEW; break;
  }
  // The name's attributes, asked of the file server once for the checks
  // below that need them.
  DWORD attrs = INVALID_FILE_ATTRIBUTES;
  // Under Wine on a Linux host the host's own bits are set instead, as the
  // POSIX backend sets them (see OpenMode::published).
  const bool share_on_host =
      (mode.shared || mode.published) && win32::wine_on_linux();
  const bool fresh_wanted = (mode.shared || mode.published) && !share_on_host &&
                            disposition != OPEN_EXISTING && win32::under_wine();
  const bool cutting = disposition == CREATE_ALWAYS;
  if (mode.no_follow || writing || disposition == CREATE_ALWAYS || fresh_wanted) {
    attrs = GetFileAttributesA(path.c_str());
  }
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  // Wine shows a host's link as the file it names: the host is asked.
  if (mode.no_follow && !win32::host_plain_name(path)) return kErrAccessDenied;
  if (mode.no_follow) {
    // GetFileAttributes does not follow a link in the last component, so a
    // link is refused before CREATE_ALWAYS could touch anything; the flag
    // makes the open itself take the link, never its target.
    if (attrs != INVALID_FILE_ATTRIBUTES &&
        (attrs & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY |
                  FILE_ATTRIBUTE_DEVICE))) {
      return kErrAccessDenied;
    }
    flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  }
  // A file with a second name is known only once open: it is cut only after
  // the check on the handle, so another user's file linked here stays whole.
  bool truncate_after = (mode.no_follow || mode.regular_only) &&
                        disposition == CREATE_ALWAYS;
  // DOS refuses to write or truncate a read-only file. Windows does too,
  // but Wine run by root does not (the attribute is a permission bit there).
  if (writing || disposition == CREATE_ALWAYS) {
    if (attrs != INVALID_FILE_ATTRIBUTES &&
        (attrs & FILE_ATTRIBUTE_READONLY) &&
        !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
      return kErrAccessDenied;
    }
  }
  if (truncate_after) disposition = OPEN_ALWAYS;
  // Under Wine a shared file this open creates gets its access list from
  // its directory (see OpenMode::shared), which needs WRITE_DAC on the
  // handle; asked only for a name that is not there, as another user's
  // file would refuse it.
  bool fresh = fresh_wanted && attrs == INVALID_FILE_ATTRIBUTES;
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, mode.inherit ? TRUE : FALSE};
  HANDLE h = CreateFileA(path.c_str(), access | (fresh ? WRITE_DAC : 0), share,
                         &sa, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE && fresh &&
      GetLastError() == ERROR_ACCESS_DENIED) {
    fresh = false;  // someone else's file came in between
    h = CreateFileA(path.c_str(), access, share, &sa, disposition, flags,
                    nullptr);
  }
  const bool created = h != INVALID_HANDLE_VALUE &&
                       disposition != OPEN_EXISTING &&
                       GetLastError() != ERROR_ALREADY_EXISTS;
  if (h != INVALID_HANDLE_VALUE && GetLastError() == ERROR_ALREADY_EXISTS) {
    fresh = false;
  }
  if (h == INVALID_HANDLE_VALUE && disposition == CREATE_ALWAYS &&
      GetLastError() == ERROR_ACCESS_DENIED) {
    // Windows refuses to overwrite a hidden or system file unless the new
    // file asks for the same attributes; DOS create simply truncates it.
    if (attrs != INVALID_FILE_ATTRIBUTES &&
        !(attrs & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) &&
        (attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))) {
      h = CreateFileA(path.c_str(), access, share, &sa, disposition,
                      (flags & ~FILE_ATTRIBUTE_NORMAL) |
                          (attrs & (FILE_ATTRIBUTE_HIDDEN |
                                    FILE_ATTRIBUTE_SYSTEM |
                                    FILE_ATTRIBUTE_ARCHIVE)),
                      nullptr);
    } else {
      SetLastError(ERROR_ACCESS_DENIED);
    }
  }
  if (h == INVALID_HANDLE_VALUE) return win32::last_dos_error();
  // With no_follow, a link swapped in after the check above is caught
  // here: what was opened is the link itself.
  if ((mode.no_follow || mode.regular_only) && !disk_file(h, mode.no_follow)) {
    CloseHandle(h);
    return kErrAccessDenied;
  }
  // A link swapped in on the host between the look and the open: nothing
  // was cut yet (truncate_after).
  if (mode.no_follow && !win32::host_names_handle(h, path)) {
    CloseHandle(h);
    return kErrAccessDenied;
  }
  if (truncate_after) {
    LARGE_INTEGER zero = {};
    if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) {
      int rc = win32::last_dos_error();
      CloseHandle(h);
      return rc;
    }
  }
  if (fresh) win32::share_like_directory(h, path);
  if (share_on_host && ((mode.published && writing) ||
                        (!mode.published && (created || cutting)))) {
    int ignored = 0;  // another owner's file keeps what its owner gave it
    win32::host_share_file(h, path, mode.published, &ignored);
  }
  FileAccess::set_handle(*out, h);
  return kOk;
}

int close_file(File& f) {
  if (!f.is_open()) return -1;
  // Unlock explicitly: the system drops the locks of a closed handle only
  // "eventually", and the next holder must not find them still taken.
  LockTable::release_all(f);
  BOOL ok = CloseHandle(FileAccess::handle(f));
  FileAccess::set_handle(f, INVALID_HANDLE_VALUE);
  return ok ? 0 : -1;
}

int set_inheritable(File& f, bool inherit) {
  if (!f.is_open()) return kErrInvalidHandle;
  if (!SetHandleInformation(FileAccess::handle(f), HANDLE_FLAG_INHERIT,
                            inherit ? HANDLE_FLAG_INHERIT : 0)) {
    return win32::last_dos_error();
  }
  return kOk;
}

// ---------------------------------------------------------------------------
// Transfers

namespace {

// One call moves at most this much, so DWORD counts never overflow.
constexpr size_t kMaxChunk = 1u << 30;

OVERLAPPED at_offset(uint64_t offset) {
  OVERLAPPED ov = {};
  ov.Offset = static_cast<DWORD>(offset);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return ov;
}

}  // namespace

namespace backend {

// In chunks, each at most kMaxChunk.
long transfer(File& f, bool write, const uint64_t* offset, void* buffer,
              size_t count) {
  HANDLE h = FileAccess::handle(f);
  size_t done = 0;
  char* p = static_cast<char*>(buffer);
  while (done < count) {
    DWORD want = static_cast<DWORD>(std::min(count - done, kMaxChunk));
    DWORD got = 0;
    OVERLAPPED ov;
    OVERLAPPED* pov = nullptr;
    if (offset) {
      ov = at_offset(*offset + done);
      pov = &ov;
    }
    BOOL ok = write ? WriteFile(h, p + done, want, &got, pov)
                    : ReadFile(h, p + done, want, &got, pov);
    if (!ok) {
      DWORD code = GetLastError();
      // The end of a file, or of a pipe whose writer has gone.
      if (!write && (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE)) {
        break;
      }
      return done > 0 ? static_cast<long>(done) : -1;
    }
    done += got;
    if (got < want) break;
  }
  return static_cast<long>(done);
}

}  // namespace backend

int64_t seek_file(File& f, int64_t offset, Whence whence) {
  if (!f.is_open()) return -1;
  static constexpr DWORD kMethod[] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
  LARGE_INTEGER distance, result;
  distance.QuadPart = offset;
  if (!SetFilePointerEx(FileAccess::handle(f), distance, &result,
                        kMethod[static_cast<int>(whence)])) {
    return -1;
  }
  return result.QuadPart;
}

int64_t file_length(File& f) {
  if (!f.is_open()) return -1;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(FileAccess::handle(f), &size)) return -1;
  return size.QuadPart;
}

int file_id(File& f, FileId* out) {
  if (!f.is_open()) return kErrInvalidHandle;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(FileAccess::handle(f), &info)) {
    return win32::last_dos_error();
  }
  out->volume = info.dwVolumeSerialNumber;
  out->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) |
               info.nFileIndexLow;
  return kOk;
}

namespace {

// True for a handle opened in append mode: it may append but not write in
// place, so it may be cut like any writer, while a reader may not.
bool appends_only(HANDLE h) {
  PUBLIC_OBJECT_BASIC_INFORMATION info = {};
  if (NtQueryObject(h, ObjectBasicInformation, &info, sizeof info, nullptr) <
      0) {
    return false;
  }
  return (info.GrantedAccess & FILE_APPEND_DATA) &&
         !(info.GrantedAccess & FILE_WRITE_DATA);
}

}  // namespace

int set_file_length(File& f, uint64_t length) {
  if (!f.is_open()) return kErrInvalidHandle;
  HANDLE h = FileAccess::handle(f);
  FILE_END_OF_FILE_INFO eof;
  eof.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  if (SetFileInformationByHandle(h, FileEndOfFileInfo, &eof, sizeof eof)) {
    return kOk;
  }
  if (GetLastError() != ERROR_ACCESS_DENIED || !appends_only(h)) {
    return win32::last_dos_error();
  }
  // An append handle lacks FILE_WRITE_DATA: cut through a second handle to
  // the same file (never by name, which may meanwhile name another file).
  win32::Handle writer(ReOpenFile(
      h, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      0));
  if (!writer.valid()) return win32::last_dos_error();
  if (!SetFileInformationByHandle(writer.get(), FileEndOfFileInfo, &eof,
                                  sizeof eof)) {
    return win32::last_dos_error();
  }
  return kOk;
}

int flush_file(File& f) {
  if (!f.is_open()) return kErrInvalidHandle;
  if (!FlushFileBuffers(FileAccess::handle(f))) {
    // A handle without write access has nothing to flush.
    if (GetLastError() == ERROR_ACCESS_DENIED) return kOk;
    return win32::last_dos_error();
  }
  return kOk;
}

// ---------------------------------------------------------------------------
// Byte-range locks

namespace {

// Contention is an answer, not an error: the one place that decides it.
LockResult lock_failure(DWORD code) {
  switch (code) {
    case ERROR_LOCK_VIOLATION:
    case ERROR_IO_PENDING:
    case ERROR_SHARING_VIOLATION:
      return LockResult::kBusy;
    default:
      return LockResult::kError;
  }
}

}  // namespace

namespace backend {

LockResult lock_bytes(File& f, uint64_t offset, uint64_t length) {
  OVERLAPPED ov = at_offset(offset);
  if (!LockFileEx(FileAccess::handle(f),
                  LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                  static_cast<DWORD>(length), static_cast<DWORD>(length >> 32),
                  &ov)) {
    return lock_failure(GetLastError());
  }
  return LockResult::kLocked;
}

int unlock_bytes(File& f, uint64_t offset, uint64_t length) {
  OVERLAPPED ov = at_offset(offset);
  if (!UnlockFileEx(FileAccess::handle(f), 0, static_cast<DWORD>(length),
                    static_cast<DWORD>(length >> 32), &ov)) {
    return win32::last_dos_error();
  }
  return kOk;
}

LockHolder lock_holder(File& f, uint64_t offset, uint64_t length) {
  // There is no asking who holds a range: a lock that can be had means
  // nobody does. Straight to the system, so that the probe neither enters
  // the handle's lock table nor counts as a lock call; a range this handle
  // holds itself still answers kExclusive, as locks do not nest.
  if (lock_bytes(f, offset, length) == LockResult::kLocked) {
    unlock_bytes(f, offset, length);
    return LockHolder::kNone;
  }
  return LockHolder::kExclusive;
}

// A blocking LockFileEx would wait for other Windows handles only: under
// Wine, a Linux holder's release wakes nobody. Waiters look for themselves.
LockWatchState* watch_start(File&, const std::vector<LockWatch::Range>&) {
  return nullptr;
}
bool watch_fired(const LockWatchState*) { return true; }
bool watch_failed(const LockWatchState*) { return true; }
void watch_stop(LockWatchState*) {}

}  // namespace backend

// ---------------------------------------------------------------------------
// Attributes and file times

namespace {

constexpr DWORD kDosSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                               FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

}  // namespace

// The low Win32 attribute bits are the DOS attribute byte.
int get_attributes(const std::string& path, uint8_t* attr) {
  DWORD a = GetFileAttributesA(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return win32::last_dos_error();
  *attr = static_cast<uint8_t>(a & (kDosSettable | FILE_ATTRIBUTE_DIRECTORY));
  return kOk;
}

HANDLE win32::open_entry(const std::string& path, DWORD access) {
  return CreateFileA(
      path.c_str(), access,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
}

int set_attributes(const std::string& path, uint8_t attr) {
  // Wine opens what a host's link names: the host is asked first.
  if (win32::host_link(path)) return kErrAccessDenied;
  // The link itself is opened, never its target, and the change goes
  // through this handle.
  win32::Handle h(win32::open_entry(
      path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES));
  if (!h.valid()) return win32::last_dos_error();
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h.get()) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(h.get(), &info) ||
      (info.dwFileAttributes &
       (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))) {
    return kErrAccessDenied;
  }
  // Zero times leave the times alone, and so would zero attributes: an
  // empty set is FILE_ATTRIBUTE_NORMAL.
  DWORD a = attr & kDosSettable;
  // Another name of the same file may be another user's: it is left as it
  // is, and only asking for what it has already succeeds.
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
      info.nNumberOfLinks > 1) {
    return (info.dwFileAttributes & kDosSettable) == a ? kOk
                                                       : kErrAccessDenied;
  }
  FILE_BASIC_INFO basic = {};
  basic.FileAttributes = a ? a : FILE_ATTRIBUTE_NORMAL;
  // Wine gives a file write bits for the group and others whenever an
  // attribute other than read-only is set; only a change of read-only may
  // change who can write a Linux user's file.
  win32::HostMode kept;
  bool read_only = info.dwFileAttributes & FILE_ATTRIBUTE_READONLY;
  bool on_host = read_only == ((a & FILE_ATTRIBUTE_READONLY) != 0) &&
                 win32::host_mode(path, &kept);
  if (!SetFileInformationByHandle(h.get(), FileBasicInfo, &basic,
                                  sizeof basic)) {
    return win32::last_dos_error();
  }
  if (on_host) win32::set_host_mode(path, kept.mode);
  return kOk;
}

namespace win32 {

bool filetime_to_dos(const FILETIME& utc, uint16_t* dos_date,
                     uint16_t* dos_time) {
  FILETIME local;
  WORD d = 0, t = 0;
  if (!FileTimeToLocalFileTime(&utc, &local) ||
      !FileTimeToDosDateTime(&local, &d, &t)) {
    return false;
  }
  *dos_date = d;
  *dos_time = t;
  return true;
}

bool dos_to_filetime(uint16_t dos_date, uint16_t dos_time, FILETIME* utc) {
  FILETIME local;
  return DosDateTimeToFileTime(dos_date, dos_time, &local) &&
         LocalFileTimeToFileTime(&local, utc);
}

}  // namespace win32

int get_file_time(const std::string& path, uint16_t* dos_date,
                  uint16_t* dos_time) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
    return win32::last_dos_error();
  }
  if (!win32::filetime_to_dos(data.ftLastWriteTime, dos_date, dos_time)) {
    return win32::last_dos_error();
  }
  return kOk;
}

int set_file_time(const std::string& path, uint16_t dos_date,
                  uint16_t dos_time) {
  FILETIME utc;
  if (!win32::dos_to_filetime(dos_date, dos_time, &utc)) {
    return kErrInvalidAccess;
  }
  win32::Handle h(CreateFileA(
      path.c_str(), FILE_WRITE_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return win32::last_dos_error();
  if (!SetFileTime(h.get(), nullptr, nullptr, &utc)) {
    return win32::last_dos_error();
  }
  return kOk;
}

}  // namespace plat
