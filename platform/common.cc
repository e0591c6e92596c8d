// platform/common.cc: the parts of the platform layer that are the same on
// every system (error texts, handle ownership, the lock rules, the checks
// before a transfer, command-tail quoting). The backends supply the system
// calls (platform/backend.h).
#include "platform/platform.h"
#include "platform/stand_in.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/backend.h"
#include "platform/fault.h"

namespace plat {

// Keeps only the nine permission bits of `original`, so set-user-id, set-group-id and sticky never
// carry over. Without the same group, group write goes too, since it would reach different users:
// 04775 gives 0755, while with the same group it gives 0775.
unsigned stand_in_mode(unsigned original, bool same_group) {
  unsigned mode = original & 0777;
  if (!same_group) mode &= ~0020u;
  return mode;
}

// Derives a file's mode from its directory's mode. Unpublished, whoever may write in the directory
// may also read the file, as the write bits shifted left by one are the read bits: 0733 gives
// 0666. Published, only the owner writes, and group or others read if the directory lets them read
// or write: 0730 gives 0640.
unsigned shared_file_mode(unsigned dir, bool published) {
  if (!published) return (dir & 0666) | ((dir & 0222) << 1);
  return 0600 | (((dir & 0044) | ((dir & 0022) << 1)) & 0044);
}

unsigned directory_use_mode(unsigned mode, DirectoryUse use) {
  mode &= 07777;
  if (use == DirectoryUse::kPublic) {
    // Group and others lose write here. Read and search are added only when neither has any of
    // them, so 0700 becomes 0755 but 0770 becomes 0750 and stays closed to others.
    mode &= ~0022u;
    if ((mode & 0055) == 0) mode |= 0055;
    return mode;
  }
  if (mode & 0002) return mode | 01777;
  // A group-writable directory stays with its group: 0770 becomes 03770. Set-group-id passes the
  // group on to new files, and sticky keeps members from deleting each other's. The 0002 test has
  // to come first, or a world-writable directory would lose its write bit for others.
  if (mode & 0020) return (mode | 03070) & ~0002u;
  return mode | 01777;
}

std::string dos_error_text(int dos_error) {
  switch (dos_error) {
    case kOk: return "no error";
    case kErrInvalidFunction: return "invalid function";
    case kErrFileNotFound: return "file not found";
    case kErrPathNotFound: return "path not found";
    case kErrTooManyOpenFiles: return "too many open files";
    case kErrAccessDenied: return "access denied";
    case kErrInvalidHandle: return "invalid handle";
    case kErrNoMemory: return "insufficient memory";
    case kErrBadFormat: return "invalid format";
    case kErrInvalidAccess: return "invalid access code";
    case kErrInvalidDrive: return "invalid drive";
    case kErrNoMoreFiles: return "no more files";
    case kErrNotReady: return "drive not ready";
    case kErrGeneralFailure: return "general failure";
    case kErrSharingViolation: return "sharing violation";
    case kErrLockViolation: return "lock violation";
    case kErrFileExists: return "file exists";
    // An unlisted code keeps its number in the text, so it can still be told apart.
    default: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "DOS error %d", dos_error);
      return buf;
    }
  }
}

File::~File() {
  if (is_open()) close_file(*this);
}

// The source ends up closed and without ranges, so its destructor neither closes the handle a
// second time nor gives back locks that now belong to this object.
File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, kInvalid)),
      locks_(std::move(other.locks_)),
      fresh_reads_(std::exchange(other.fresh_reads_, false)) {
  other.locks_.clear();
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The old handle has to be closed before it is overwritten, or nothing could close it any
    // more. The self-assignment test above keeps this from closing the very handle being moved.
    if (is_open()) close_file(*this);
    handle_ = std::exchange(other.handle_, kInvalid);
    locks_ = std::move(other.locks_);
    other.locks_.clear();
    fresh_reads_ = std::exchange(other.fresh_reads_, false);
  }
  return *this;
}

// ---------------------------------------------------------------------------
// Opening

int open_file(const std::string& path, const OpenMode& given, File* out) {
  OpenMode mode = given;
  if (mode.shared || mode.published) mode.no_follow = true;
  // Closing comes before anything that can fail, so after an error `*out` no longer refers to the
  // earlier file.
  if (out->is_open()) close_file(*out);
  if (int e = fault::check(fault::Call::kOpen)) return e;
  return backend::open(path, mode, out);
}

// ---------------------------------------------------------------------------
// Transfers

namespace {

constexpr uint64_t kMaxOffset = static_cast<uint64_t>(INT64_MAX);

// The seam's verdict on a write of `*count` bytes: false to fail it, or go
// on with *count cut to a short write.
bool write_allowed(size_t* count) {
  int e = fault::check(fault::Call::kWrite);
  if (e == 0) return true;
  // Only kShortWrite lets the write go on, with half the bytes. An 8-byte statistics write then
  // returns at most 4, which update_stats_file reports as a failure because it compares the result
  // with the full size.
  if (e != fault::kShortWrite) return false;
  *count /= 2;
  return true;
}

}  // namespace

long read_file(File& f, void* buffer, size_t count) {
  if (!f.is_open() || fault::check(fault::Call::kRead)) return -1;
  return backend::transfer(f, false, nullptr, buffer, count);
}

long write_file(File& f, const void* buffer, size_t count) {
  if (!f.is_open() || !write_allowed(&count)) return -1;
  return backend::transfer(f, true, nullptr, const_cast<void*>(buffer), count);
}

long read_at(File& f, uint64_t offset, void* buffer, size_t count) {
  if (!f.is_open() || offset > kMaxOffset) return -1;
  // Failure is -1 and never 0, because callers take 0 or a short count as the end of the file and
  // treat the rest as empty.
  if (fault::check(fault::Call::kRead)) return -1;
  return backend::transfer(f, false, &offset, buffer, count);
}

long write_at(File& f, uint64_t offset, const void* buffer, size_t count) {
  if (!f.is_open() || offset > kMaxOffset || !write_allowed(&count)) return -1;
  return backend::transfer(f, true, &offset, const_cast<void*>(buffer), count);
}

// ---------------------------------------------------------------------------
// Byte-range locks

namespace {

bool overlaps(uint64_t a, uint64_t alen, uint64_t b, uint64_t blen) {
  // Ranges are half-open, so neighbours do not overlap: offset 0 length 4 and offset 4 length 1
  // fail the second test, 4 < 4.
  return a < b + blen && b < a + alen;
}

// Ranges every system takes: fcntl reads a zero length as "to the end of the
// file and on", and none locks past INT64_MAX. Checked first, so the
// overlap sums below cannot wrap.
bool valid_range(uint64_t offset, uint64_t length) {
  // Subtracting instead of adding offset and length avoids a wrap. At offset INT64_MAX even length
  // 1 is refused, as 1 > 0.
  return length != 0 && offset <= kMaxOffset && length <= kMaxOffset - offset;
}

}  // namespace

bool LockTable::holds_overlap(const File& f, uint64_t offset,
                              uint64_t length) {
  return std::any_of(f.locks_.begin(), f.locks_.end(),
                     [&](const File::Range& r) {
                       return overlaps(r.offset, r.length, offset, length);
                     });
}

void LockTable::add(File& f, uint64_t offset, uint64_t length,
                    bool by_system) {
  f.locks_.push_back(File::Range{offset, length, by_system});
}

bool LockTable::remove(File& f, uint64_t offset, uint64_t length,
                       bool* by_system) {
  // Bounds must match exactly: a lock taken as one range cannot be given back in pieces.
  auto it = std::find_if(f.locks_.begin(), f.locks_.end(),
                         [&](const File::Range& r) {
                           return r.offset == offset && r.length == length;
                         });
  if (it == f.locks_.end()) return false;
  *by_system = it->by_system;
  f.locks_.erase(it);
  return true;
}

void LockTable::release_all(File& f) {
  for (const File::Range& r : f.locks_) {
    if (r.by_system) backend::unlock_bytes(f, r.offset, r.length);
  }
  f.locks_.clear();
}

void LockTable::forget_all(File& f) { f.locks_.clear(); }

LockResult lock_range(File& f, uint64_t offset, uint64_t length) {
  if (!f.is_open() || !valid_range(offset, length)) return LockResult::kError;
  if (int e = fault::check(fault::Call::kLock)) {
    // Any other injected error looks like contention, so lock_range_wait keeps trying until its
    // deadline.
    if (e != fault::kLockGranted) return LockResult::kBusy;
    LockTable::add(f, offset, length, false);
    return LockResult::kLocked;
  }
  // The system would grant a second lock to the same POSIX descriptor (and
  // would stack it on Windows); DOS refuses it, so the table does.
  if (LockTable::holds_overlap(f, offset, length)) return LockResult::kBusy;
  LockResult r = backend::lock_bytes(f, offset, length);
  if (r == LockResult::kLocked) LockTable::add(f, offset, length, true);
  return r;
}

int unlock_range(File& f, uint64_t offset, uint64_t length) {
  if (!f.is_open()) return kErrInvalidHandle;
  bool by_system = false;
  // The range leaves the table before the system is asked, so a failed system unlock still leaves
  // it forgotten here.
  if (!LockTable::remove(f, offset, length, &by_system)) {
    return kErrLockViolation;
  }
  return by_system ? backend::unlock_bytes(f, offset, length) : kOk;
}

LockHolder lock_holder(File& f, uint64_t offset, uint64_t length) {
  if (!f.is_open() || !valid_range(offset, length)) return LockHolder::kNone;
  return backend::lock_holder(f, offset, length);
}

LockWatch::LockWatch() = default;
LockWatch::~LockWatch() { stop(); }

bool LockWatch::start(File& f, const std::vector<Range>& ranges) {
  // An earlier watch ends first, so whenever start() returns false no watch is running. All ranges
  // are checked before any wait begins.
  stop();
  if (!f.is_open() || ranges.empty() || ranges.size() > kMaxRanges) {
    return false;
  }
  for (const Range& r : ranges) {
    if (!valid_range(r.offset, r.length) ||
        LockTable::holds_overlap(f, r.offset, r.length)) {
      return false;
    }
  }
  // A test that arms the lock calls wants them asked one by one.
  if (fault::check(fault::Call::kLock)) return false;
  state_ = backend::watch_start(f, ranges);
  return state_ != nullptr;
}

bool LockWatch::running() const { return state_ != nullptr; }

bool LockWatch::fired() const {
  return state_ != nullptr && backend::watch_fired(state_);
}

bool LockWatch::failed() const {
  return state_ != nullptr && backend::watch_failed(state_);
}

void LockWatch::stop() {
  if (state_ == nullptr) return;
  backend::watch_stop(state_);
  // watch_stop has freed the state; clearing the pointer makes a second stop(), such as the
  // destructor's, do nothing.
  state_ = nullptr;
}

LockResult lock_range_wait(File& f, uint64_t offset, uint64_t length,
                           int timeout_ms) {
  int64_t deadline = monotonic_ms() + std::max(timeout_ms, 0);
  while (true) {
    LockResult r = lock_range(f, offset, length);
    // Only kBusy is retried; kError returns at once. The deadline is tested after the attempt, so
    // a zero or negative timeout still tries once.
    if (r != LockResult::kBusy || monotonic_ms() >= deadline) {
      return r;
    }
    sleep_ms(2);
  }
}

// ---------------------------------------------------------------------------
// Command tails

// The Microsoft C runtime's rules, so that a tail means the same on both
// systems: 2n backslashes before a quote give n and the quote toggles
// grouping; 2n+1 give n and a literal quote; other backslashes are literal.
std::vector<std::string> split_command_tail(const std::string& tail) {
  std::vector<std::string> args;
  size_t i = 0, n = tail.size();
  while (true) {
    while (i < n && (tail[i] == ' ' || tail[i] == '\t')) ++i;
    // Trailing blanks add no argument, whereas a pair of quotes with nothing between them gets
    // past this test and yields an empty one.
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      char c = tail[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        size_t run = 0;
        while (i < n && tail[i] == '\\') ++run, ++i;
        if (i < n && tail[i] == '"') {
          arg.append(run / 2, '\\');
          // An odd run uses up the quote as a literal: three backslashes and a quote give one
          // backslash and a quote. After an even run the quote is left for the next pass, which
          // toggles grouping.
          if (run % 2) {
            arg.push_back('"');
            ++i;
          }
        } else {
          arg.append(run, '\\');
        }
        continue;
      }
      if (c == '"') {
        quoted = !quoted;
        ++i;
        continue;
      }
      arg.push_back(c);
      ++i;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

// The inverse of split_command_tail: splitting the result gives `arg` back as one argument. An
// empty one is quoted because it would otherwise vanish. The characters < > | & mean nothing to
// the splitter but do to a command shell.
std::string quote_argument(const std::string& arg) {
  bool needs = arg.empty();
  for (char c : arg) {
    if (c == ' ' || c == '\t' || c == '"' || c == '<' || c == '>' ||
        c == '|' || c == '&') {
      needs = true;
      break;
    }
  }
  if (!needs) return arg;
  std::string out = "\"";
  // Backslashes are held back until the next character shows whether they must be doubled.
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // n backslashes before a quote become 2n+1, which the splitter reads as n and a literal
      // quote: one becomes three.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Trailing backslashes meet the closing quote, so they are doubled; a single one would turn that
  // quote into a literal and leave the argument open.
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

}  // namespace plat
