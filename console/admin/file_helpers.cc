// file_helpers.cc: the file copy, plain and whole.
#include "console/admin/file_helpers.h"

#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "console/model/program_table.h"
#include "platform/fault.h"
#include "platform/platform.h"

namespace console {
namespace {

plat::OpenMode read_mode() {
  return {.access = plat::Access::kRead};
}

}  // namespace

int runtime_error_number(int dos_error) {
  switch (dos_error) {
    case plat::kOk: return kCopyOk;
    case plat::kErrFileNotFound:
    case plat::kErrPathNotFound:
    case plat::kErrInvalidDrive: return kCopyNoSuchFile;
    case plat::kErrTooManyOpenFiles: return kCopyTooManyFiles;
    case plat::kErrAccessDenied:
    case plat::kErrSharingViolation:
    case plat::kErrLockViolation: return kCopyAccessDenied;
    case plat::kErrInvalidHandle: return kCopyBadHandle;
    case plat::kErrNoMemory: return kCopyNoMemory;
    case plat::kErrFileExists: return kCopyExists;
    default: return kCopyInvalid;
  }
}

// ---------------------------------------------------------------------------
// File copy

int copy_file(const std::string& from, const std::string& to) {
  if (int e = plat::fault::check(plat::fault::Call::kCopy)) return e;
  plat::File in;
  int rc = plat::open_file(from, read_mode(), &in);
  if (rc != 0) return runtime_error_number(rc);

  plat::set_attributes(to, plat::kAttrNormal);  // a missing target is fine
  plat::File out;
  // Targets lie where users may write (the log directory): a link planted
  // there must not lead the copy into another file, and what the copy
  // creates must be usable by every user of that directory.
  plat::OpenMode w{
      .access = plat::Access::kWrite,
      .disposition = plat::Disposition::kCreateAlways,
      .shared = true};
  rc = plat::open_file(to, w, &out);
  if (rc != 0) return runtime_error_number(rc);

  int64_t length = plat::file_length(in);
  size_t size = kCopyBufferSize;
  if (length >= 0 && static_cast<uint64_t>(length) < size) {
    size = length > 0 ? static_cast<size_t>(length) : 1;
  }
  std::unique_ptr<uint8_t[]> buf;
  // As the memory manager would: the largest block it can give.
  while (size > 0 && !(buf.reset(new (std::nothrow) uint8_t[size]), buf)) {
    size /= 2;
  }
  if (!buf) return kCopyNoMemory;

  for (;;) {
    long got = plat::read_file(in, buf.get(), size);
    if (got < 0) return runtime_error_number(plat::kErrGeneralFailure);
    if (got == 0) break;
    long put = plat::write_file(out, buf.get(), static_cast<size_t>(got));
    if (put < 0) return runtime_error_number(plat::kErrAccessDenied);
    if (put < got) return kCopyDiskFull;
  }
  plat::close_file(in);
  // A failed close may have lost what was written (network files).
  if (plat::close_file(out) != 0) return kCopyDiskFull;

  uint16_t date = 0, time = 0;
  if (plat::get_file_time(from, &date, &time) == 0) {
    plat::set_file_time(to, date, time);
  }
  return kCopyOk;
}

int copy_whole(const std::string& from, const std::string& to) {
  const std::string fresh = replacement_name(to);
  int rc = copy_file(from, fresh);
  if (rc == kCopyOk) {
    plat::File a, b;
    int64_t want = -1, got = -2;
    if (plat::open_file(from, read_mode(), &a) == 0) want = plat::file_length(a);
    if (plat::open_file(fresh, read_mode(), &b) == 0) got = plat::file_length(b);
    plat::close_file(a);
    plat::close_file(b);
    if (want != got) rc = kCopyDiskFull;
  }
  if (rc == kCopyOk) rc = runtime_error_number(plat::replace_file(fresh, to));
  if (rc != kCopyOk) {
    plat::set_attributes(fresh, plat::kAttrNormal);
    plat::remove_file(fresh);
  }
  return rc;
}

}  // namespace console
