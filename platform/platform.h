// platform.h: the operating-system services QUORVA needs, in DOS terms.
//
// Portable code (metering/, stub/, console logic) includes only this header.
// Each service has one backend per system: platform/posix/ and
// platform/win32/, chosen by CMake.
//
// Paths are DOS paths as the shared files store them: an optional drive
// ("F:"), backslash or slash separators, names compared without regard to
// case. On Windows they go to the system as they are. On POSIX a drive
// letter goes through the drive map (Z: is "/", as under Wine; further
// letters come from QUORVA_DRIVES, e.g. "F=/srv/share;G=/mnt/meter", or
// when that is not set from the machine's /etc/quorva/drives), a
// path without a drive is a host path, and every existing component is
// found case-insensitively (an exact match first); new names keep the case
// given.
//
// Results: functions that can fail return 0 on success or a DOS error code
// (kErr* below), so callers can report "0x600 plus the DOS error" the way
// the DOS services did. Read/write return a byte count or -1.
#ifndef QUORVA_PLATFORM_PLATFORM_H_
#define QUORVA_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// ---------------------------------------------------------------------------
// DOS error codes

enum DosError : int {
  kOk = 0,
  kErrInvalidFunction = 1,
  kErrFileNotFound = 2,
  kErrPathNotFound = 3,
  kErrTooManyOpenFiles = 4,
  kErrAccessDenied = 5,
  kErrInvalidHandle = 6,
  kErrNoMemory = 8,
  kErrBadFormat = 11,
  kErrInvalidAccess = 12,
  kErrInvalidDrive = 15,
  kErrNoMoreFiles = 18,
  kErrNotReady = 21,
  kErrGeneralFailure = 31,
  kErrSharingViolation = 32,
  kErrLockViolation = 33,
  kErrFileExists = 80,
};

// A short text for a DOS error code, for messages that carry context.
std::string dos_error_text(int dos_error);

// The system's own error number of the last failed call on this thread
// (errno or GetLastError()), and its text, for diagnostics.
int last_system_error();
std::string system_error_text(int system_error);

// ---------------------------------------------------------------------------
// File attributes (the DOS attribute byte)

enum Attr : uint8_t {
  kAttrNormal = 0x00,
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrVolume = 0x08,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
};

// Reads the attribute byte of a file or directory.
// POSIX: read-only is the absence of every write permission bit; hidden,
// system and archive come from the user.DOSATTRIB extended attribute (text
// "0x%x", as Wine and Samba write it). A file system without extended
// attributes simply reports none of the three.
int get_attributes(const std::string& path, uint8_t* attr);

// Sets read-only, hidden, system and archive to exactly the bits given
// (kAttrNormal clears all four); the directory and volume bits are ignored.
// A symbolic link (Windows: any reparse point) in the last component is not
// followed: it is refused with kErrAccessDenied and neither it nor what it
// points to changes, so a link planted in a shared directory cannot make
// the caller change another user's file. Only regular files and
// directories are changed (anything else: kErrAccessDenied); a regular file
// with more than one name (hard links) is never changed either: asking for
// the attributes it has succeeds, anything else is kErrAccessDenied. The file is
// opened once and changed through that handle, so it cannot be swapped for
// a link between the check and the change (Wine: see OpenMode::no_follow).
// POSIX: clearing read-only restores owner write permission (and group/other
// write where read is granted, following the umask); a file system that
// cannot store extended attributes drops hidden/system/archive silently.
int set_attributes(const std::string& path, uint8_t attr);

// ---------------------------------------------------------------------------
// Files

enum class Access { kRead, kWrite, kReadWrite };

// Sharing modes of DOS open. kDenyNone lets any number of processes open the
// file in any mode at once; kCompat is the DOS default (on Windows: share
// read only; on POSIX there is no sharing enforcement and it equals
// kDenyNone).
enum class Share { kDenyNone, kCompat };

enum class Disposition {
  kOpenExisting,  // fail with kErrFileNotFound when absent
  kOpenAlways,    // open, creating an empty file when absent
  kCreateAlways,  // create, or truncate an existing file to 0 bytes
  kCreateNew,     // create; fail with kErrFileExists when present
};

struct OpenMode {
  Access access = Access::kRead;
  Share share = Share::kDenyNone;
  Disposition disposition = Disposition::kOpenExisting;
  // Handles are never inherited by child processes unless this is set (or
  // set_inheritable() is called later).
  bool inherit = false;
  // For files in directories other users can write (the log directory):
  // refuses a symbolic link in the last component (Windows: any reparse
  // point), dangling or not, a regular file with more than one name (a
  // hard link to it may be another user's file), and anything that is not
  // a regular file (directory, device, pipe, socket), all with
  // kErrAccessDenied, before
  // anything is created, truncated or read through it (kCreateNew still
  // answers kErrFileExists for any existing name). Links in earlier
  // components are followed as usual. Opening never blocks on a pipe.
  // Wine (8) shows a host's symbolic link as the file it points to, even
  // to FILE_FLAG_OPEN_REPARSE_POINT: under Wine on a Linux host the name is
  // looked up on the host itself before the open and checked again after
  // it, before anything is cut; under Wine on another host a Windows
  // program cannot tell a link from a file, and goes through it.
  bool no_follow = false;
  // For files in directories other users may change, where a symbolic link
  // can be the administrator's own (the program's directory): follows links
  // as usual but refuses anything that is not a regular file (directory,
  // device, pipe, socket) with kErrAccessDenied, and never blocks on a pipe.
  // no_follow implies it.
  bool regular_only = false;
  // Every write goes to the end of the file, as one atomic append per
  // write between processes of this machine (POSIX O_APPEND, Windows
  // FILE_APPEND_DATA without FILE_WRITE_DATA); write_at() appends too, its
  // offset ignored. Reads, seeks, locks and set_file_length() work as
  // usual. Meaningful only with write access. Between machines on a network
  // share atomicity is the file server's affair, and Wine emulates the
  // Windows mode with a look at the length and a positioned write, which
  // is not atomic between processes: appenders that must never overlap
  // still serialize with a lock where they can.
  bool append = false;
  // For files that every user who may write their directory must be able to
  // use (the log directory's): implies no_follow, and a file this open
  // creates, or truncates as its owner, takes its permissions from its
  // directory whatever the creator's umask: read and write for each class
  // of users (owner, group, others) that may write the directory, read for
  // each that may read it; its group is the directory's where the creator
  // may give it. The change goes through the open handle, never the name.
  // POSIX: the permission bits and the group. Windows: a file inherits its
  // directory's access list by itself; under Wine, which gives new files
  // the Unix mode of its own umask instead, the file gets an access list
  // made from the directory's, which Wine maps to the bits above (Wine
  // gives the group what it gives the owner).
  bool shared = false;
  // For files that the administrator writes and every user of the
  // directory only reads (the log directory's records and QUORVA.ENV):
  // implies no_follow, and every open of it for writing by its owner (or
  // root) gives it the rights of shared, except that only its owner may
  // write it: read and write for the owner, read for each class of users
  // that may read or write the directory; its group is the directory's
  // where the writer may give it. Outranks shared. POSIX: the permission
  // bits and the group. Under Wine on a Linux host: the host's bits and
  // group, set through the host's own calls, as natively. Windows: the
  // directory's access list, inherited (the site's to set).
  bool published = false;
};

enum class Whence { kBegin, kCurrent, kEnd };

// An open file handle. Move-only; the destructor closes it. Tracks the byte
// ranges this handle has locked, so that a second lock of a held byte fails
// even on the same handle (the DOS rule), on every backend.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool is_open() const { return handle_ != kInvalid; }
  // The system handle (fd or HANDLE), for the backends and for handing a
  // file to a child process.
  intptr_t native() const { return handle_; }

  static constexpr intptr_t kInvalid = -1;

 private:
  friend struct FileAccess;  // backend helper
  friend struct LockTable;   // the lock rules (platform/backend.h)
  struct Range {
    uint64_t offset;
    uint64_t length;
    bool by_system;  // false when the fault seam granted it
  };
  intptr_t handle_ = kInvalid;
  std::vector<Range> locks_;
  bool fresh_reads_ = false;  // see read_file()
};

// Opens or creates a file. Returns 0 and an open *out, or a DOS error code
// (kErrFileNotFound, kErrPathNotFound, kErrAccessDenied, kErrSharingViolation,
// kErrFileExists, kErrTooManyOpenFiles, ...) and leaves *out closed.
// A file with the read-only attribute cannot be opened for writing
// (kErrAccessDenied), as on DOS.
int open_file(const std::string& path, const OpenMode& mode, File* out);

// Reads or writes at the current position. Returns the number of bytes
// transferred (a short read at end of file is not an error) or -1.
//
// A read returns what the file server holds, also where the client keeps
// file data cached across opens and would hand out another machine's old
// bytes: POSIX, on a FUSE file system (GlusterFS's client does so by
// default), every read first drops the pages of its range that the system
// cached; a read elsewhere is an ordinary read.
long read_file(File& f, void* buffer, size_t count);
long write_file(File& f, const void* buffer, size_t count);

// Positioned transfers that leave the current position unspecified.
long read_at(File& f, uint64_t offset, void* buffer, size_t count);
long write_at(File& f, uint64_t offset, const void* buffer, size_t count);

// Moves the position; returns the new position or -1.
int64_t seek_file(File& f, int64_t offset, Whence whence);

// The file's length in bytes, or -1.
int64_t file_length(File& f);

// Which file an open handle reaches: its volume and its number there (POSIX
// st_dev and st_ino; Windows the volume serial number and the file index).
// Two handles reach the same file exactly when their ids are equal, so a
// file reopened by name can be checked to be the one created earlier.
struct FileId {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileId&) const = default;
};
int file_id(File& f, FileId* out);

// Cuts or extends the file to exactly `length` bytes (extension reads as
// zeros). Returns 0 or a DOS error code.
int set_file_length(File& f, uint64_t length);

// Flushes buffered data to the file server (used before a lock is dropped,
// so that the next holder reads what was written). Returns 0 or an error.
// POSIX: fdatasync(); Windows: FlushFileBuffers().
int flush_file(File& f);

// Closes the handle, dropping every lock it holds. Returns 0, or -1 when the
// system reported a failure (the handle is closed either way). Closing a
// closed File returns -1.
int close_file(File& f);

// Marks the handle inheritable (or not) by child processes started later.
int set_inheritable(File& f, bool inherit);

// ---------------------------------------------------------------------------
// Byte-range locks
//
// Exclusive locks owned by the File handle that set them, with the DOS
// rules: no other handle, in this process or another, on this machine or
// another machine sharing the file, can lock an overlapping byte while it is
// held; a second lock of a held byte fails even from the same handle; a lock
// is dropped by unlock, by close, and when the owning process ends (however
// it ends). Locks may lie beyond the end of the file.
//
// POSIX: open-file-description locks (F_OFD_SETLK), which belong to the
// handle and not to the process, work over NFS, and conflict with the locks
// Wine takes for LockFileEx. Windows: LockFileEx, which is mandatory: other
// handles cannot read or write locked bytes. So a lock that only serializes
// updates of a data file must lie on a byte beyond the data (kMutexByte).

enum class LockResult {
  kLocked,  // the lock is now held by this handle
  kBusy,    // another holder has it (or this handle already holds it)
  kError,   // the system refused for another reason (bad handle, no locks)
};

// Tries once; never waits. `length` is at least 1 and the range ends within
// INT64_MAX; other ranges get kError (fcntl would read a zero length as "to
// the end of the file and on").
// POSIX: the handle must have write access (fcntl grants exclusive locks
// only to writers); a read-only handle gets kError.
LockResult lock_range(File& f, uint64_t offset, uint64_t length);

// Releases a range this handle locked earlier with exactly these bounds.
// Returns 0, or a DOS error code (kErrLockViolation when it was not held).
int unlock_range(File& f, uint64_t offset, uint64_t length);

// A short waiting lock for serializing read-modify-write updates: retries
// lock_range() with short sleeps until it succeeds or `timeout_ms` has
// passed on a clock that only goes forward (then kBusy). A holder that dies releases it with its handle, so
// the wait is bounded by the holders' update time.
LockResult lock_range_wait(File& f, uint64_t offset, uint64_t length,
                           int timeout_ms);

// What keeps this handle from locking [offset, offset + length): kNone when
// nothing does any more, kShared when only shared locks lie there (taken
// through handles that may only read: they cannot keep a writer from
// changing the file), kExclusive when another handle holds an exclusive
// lock there. POSIX: F_OFD_GETLK, which sees the record locks of every
// process (Wine's included); a shared lock is one taken through a read-only
// descriptor. Windows gives any handle that can read an exclusive lock and
// cannot tell who holds one: every lock held there is kExclusive.
enum class LockHolder { kNone, kShared, kExclusive };
LockHolder lock_holder(File& f, uint64_t offset, uint64_t length);

// Waits in the background, without asking the file server again and again,
// until one of a few ranges of a handle is free of every other holder's
// lock. It tells only that a range could be had: the lock is given back at
// once, and the caller then tries for it as usual. So a waiter costs the
// server nothing while nothing changes.
//
// POSIX: one thread per range in a blocking F_OFD_SETLKW, which the system
// answers when the holder lets go (or ends); stop() interrupts the threads
// with SIGURG, a standard signal: it is pending at most once per thread, so
// no number of stops uses up the user's quota of queued signals, and a
// full quota (which real-time signals meet) never keeps a stop from
// arriving. Not on a FUSE file system: its client gets a request to
// interrupt every blocked lock request of a process that is killed, and
// GlusterFS's client hangs for good when two such interrupts come at once
// (two threads of one process, or two processes each with one); start()
// fails there, and the caller looks for itself. Windows: not available
// either (Wine would not wake a Windows waiter for a Linux holder's release
// anyway).
//
// While a watch runs, the caller must neither lock nor unlock the handle's
// ranges: the watch threads use the same handle, whose locks the system
// does not tell apart.
struct LockWatchState;  // the backend's

class LockWatch {
 public:
  struct Range {
    uint64_t offset;
    uint64_t length;
  };
  static constexpr size_t kMaxRanges = 64;

  LockWatch();
  ~LockWatch();  // stops
  LockWatch(const LockWatch&) = delete;
  LockWatch& operator=(const LockWatch&) = delete;

  // Starts watching. False, with nothing started, where the system cannot
  // wait this way, for no ranges or more than kMaxRanges, for a range that
  // lock_range() would refuse, or one that overlaps a lock this handle
  // holds (the handle itself would be granted it).
  bool start(File& f, const std::vector<Range>& ranges);
  bool running() const;
  // True once a watched range was found free since start(); also when the
  // system failed a wait.
  bool fired() const;
  // True when the system failed a wait (no locks on this file system, say):
  // watching again is no use, the caller looks for itself.
  bool failed() const;
  // Calls off the waits; returns when every thread has ended, or after at
  // most kStopPatienceMs when one does not (a file server that answers
  // neither the lock request nor its interruption). Such a thread is left
  // to end by itself when its request returns; it then gives back nothing
  // (the caller may hold the range by then), so at worst the handle keeps
  // a lock it did not ask for until it is closed: never one less.
  void stop();
  static constexpr int kStopPatienceMs = 2000;

 private:
  LockWatchState* state_ = nullptr;
};

// The byte used as the update mutex of shared data files: far beyond any
// data (1 GiB), so that it never blocks a reader of the data itself.
inline constexpr uint64_t kMutexByte = 0x40000000;

// ---------------------------------------------------------------------------
// Directories and names

struct DirEntry {
  std::string name;      // the entry's own name (no directory part)
  uint8_t attr = 0;      // DOS attribute byte
  uint64_t size = 0;
  uint16_t dos_date = 0;  // DOS packed date and time of last write
  uint16_t dos_time = 0;
};

// Lists the entries of one directory that match the last component of
// `pattern` (DOS wildcards "*" and "?", case-insensitive; "*.*" matches
// every name, also names without a dot). As with DOS, normal files
// (read-only and archive included) always qualify; hidden, system and
// directory entries only when their bit is in `attr_mask`. "." and ".." are
// never listed. Entries come in directory order. Returns 0 (possibly with
// an empty list), kErrPathNotFound when the directory does not exist.
int find_files(const std::string& pattern, uint8_t attr_mask,
               std::vector<DirEntry>* out);

// The first match of find_files(), or kErrFileNotFound / kErrNoMoreFiles /
// kErrPathNotFound when there is none.
int find_first(const std::string& pattern, uint8_t attr_mask, DirEntry* out);

// True when the path names an existing file or directory.
bool path_exists(const std::string& path);

// Names. Under Wine on Linux, rename_file(), replace_file() and
// set_attributes() keep a file's Unix permission bits (Wine's own would
// clear the execute bits of a name that stops ending in .EXE, and add
// write bits when an attribute is set); only a change of read-only changes
// them. rename_file() never replaces an existing file (kErrFileExists),
// though it may change only the case of a name; remove_file() refuses a
// read-only file (kErrAccessDenied); make_directory() gives kErrFileExists
// when the name exists; remove_directory() refuses a directory that is not
// empty (kErrAccessDenied). POSIX: a new name keeps the case given, in the
// existing directory found case-insensitively.
int rename_file(const std::string& from, const std::string& to);
int remove_file(const std::string& path);

// Moves `from` over `to` in one step, replacing `to` when it exists, also
// when `to` is read-only (the file that takes its place brings its own
// attributes). Readers see either the old file or the new one, never a
// missing or partial file. POSIX: rename(2); Windows: MoveFileEx with
// MOVEFILE_REPLACE_EXISTING and MOVEFILE_WRITE_THROUGH. A failure leaves
// both files as they were. Counts as a rename for the fault seam.
int replace_file(const std::string& from, const std::string& to);

// Gives `to` the access rights of `from`, so that a file put in the place of
// another can be used by the same users in the same ways (read, write, run).
// POSIX, and the Windows build under Wine on Linux: the owner and group of
// `from` where the caller may give them (root may), and its read, write
// and execute bits, never set-user-id or set-group-id, and no group write
// when the group could not be given; `to` itself is changed, never a link
// in its place. Windows: the discretionary access list (a Samba server maps
// it to the permission bits). Returns 0 or a DOS error code.
int copy_access(const std::string& from, const std::string& to);
int make_directory(const std::string& path);
int remove_directory(const std::string& path);

// Creates a directory that every user may use as a shared log directory,
// whatever the creator's umask: each may create files in it and write
// them (shared files then take the same rights, see OpenMode::shared), but
// only remove or rename their own (POSIX mode 1777: the sticky bit; the
// administrator, as its owner, may remove any). Answers as make_directory.
// Windows: the directory inherits its parent's access list, as the site
// set it; under Wine it gets an access list for Everyone, which Wine maps
// to mode 0777 (Wine has no sticky bit to give).
int make_shared_directory(const std::string& path);

// Creates a directory that every user may read and search but only its
// owner may change, whatever the creator's umask (POSIX mode 0755: the
// console directory). Windows: the directory inherits its parent's access
// list; under Wine on a Linux host the host's mode 0755. Answers as
// make_directory.
int make_public_directory(const std::string& path);

// What an existing directory is for, as make_shared_directory() and
// make_public_directory() make a new one.
enum class DirectoryUse {
  // Every user, or one group of them, creates and writes files in it but
  // removes or renames only their own: a directory that others may write
  // gets the sticky bit (a group's also set-group-ID, so new files get the
  // group); one that only its owner may write becomes mode 1777.
  kShared,
  // Only its owner changes it: group and others lose write; a directory
  // that nobody but its owner may read or search (an umask of 077) becomes
  // mode 0755, one readable by a group only stays so.
  kPublic,
};

// Gives the existing directory `path` (never a link in its place) the
// rights of `use`; a directory that has them already is left alone.
// Returns 0, or a DOS error code (kErrAccessDenied when the caller is not
// its owner or root). Windows: access lists are the site's: 0, nothing
// changed; under Wine on a Linux host the host's mode, as natively.
int set_directory_use(const std::string& path, DirectoryUse use);

// Gives the existing file `path` the permissions and group that a file of
// its directory gets when created with OpenMode::shared (or, with
// `published`, OpenMode::published). Root also gives it the directory's
// owner, so that no user but the directory's owner owns it. A link, a
// file with a second name, or anything but a regular file is refused with
// kErrAccessDenied and left as it is, and so is another user's file unless
// the caller is root. Returns 0 or a DOS error code. Windows: 0, nothing
// changed (access lists are inherited); under Wine on a Linux host the
// host's bits, as natively.
int share_existing_file(const std::string& path, bool published);

// The file system's append-only flag of a regular file (Linux: chattr +a,
// FS_APPEND_FL): while it is set, the file can be opened for writing only
// to append, and cannot be cut, renamed or removed, not even by its owner.
// Setting or clearing it needs root (CAP_LINUX_IMMUTABLE). Never through a
// link. Each returns 0, kErrAccessDenied (the caller may not), or
// kErrInvalidFunction (the file system, or the system, has no such flag;
// Windows). Under Wine on a Linux host the host's flag.
int get_append_only(const std::string& path, bool* on);
int set_append_only(const std::string& path, bool on);

// What POSIX lstat(2) tells of an entry: its type, never following a link
// in the last component, its count of names, owner, group and mode.
struct HostEntry {
  enum Type { kRegular, kDirectory, kLink, kOther } type = kOther;
  uint64_t links = 0;
  uint32_t uid = 0, gid = 0;
  uint32_t mode = 0;  // the permission bits, 07777
};
// Returns 0, or a DOS error code (kErrFileNotFound for a missing entry).
// Windows: kErrInvalidFunction (access lists instead); under Wine on a
// Linux host the host's lstat(2) of the file the path names there.
int host_entry(const std::string& path, HostEntry* out);

// True when this process may create and remove entries in the directory
// `path`. POSIX: access(2) for writing and searching by the real user (root
// may). Windows: the file server is asked, by creating and deleting a
// file of a unique name there; under Wine on a Linux host the host's
// access(2).
bool may_write_directory(const std::string& path);

// The current drive, 1 = A: ... 26 = Z:. POSIX: the drive whose root is the
// longest prefix of the current directory (Z: when none other matches).
int current_drive();

// The current directory of a drive (0 = current drive, 1 = A: ...), as DOS
// function 47h gives it: without drive and without leading backslash
// ("APPS\WP", or "" at the root). Returns 0, kErrInvalidDrive.
// POSIX: for the drive holding the current directory, the rest of it;
// for any other mapped drive its root ("").
int get_current_directory(int drive, std::string* out);

// Changes the current directory (and, when the path has a drive, makes its
// drive current). Returns 0 or kErrPathNotFound.
int change_directory(const std::string& path);

// The canonical full path of an existing directory ("D:\DIR\SUB", a drive's
// root "D:\"), as changing to it and reading the current directory back
// would give it, but without changing the process's current directory.
// Returns 0, kErrPathNotFound (missing, or not a directory), or another DOS
// error (kErrAccessDenied, kErrNotReady). A path on no drive (a UNC path)
// gives a result without a drive letter.
int full_directory_path(const std::string& path, std::string* out);

// The last-write time of a file as DOS packed date and time.
int get_file_time(const std::string& path, uint16_t* dos_date,
                  uint16_t* dos_time);
int set_file_time(const std::string& path, uint16_t dos_date,
                  uint16_t dos_time);

// When `path` begins with a drive letter that names nothing on this
// machine, a line for a message that says so and where drive letters come
// from; "" otherwise. POSIX: a letter that neither QUORVA_DRIVES nor, when
// that is not set, /etc/quorva/drives maps. Windows: a drive with no root
// directory (not mapped to the share).
std::string unmapped_drive_note(const std::string& path);

// POSIX: the host path that a DOS path names, existing components resolved
// case-insensitively. Windows: the path unchanged.
std::string host_path(const std::string& path);

// The full path of the running executable (Windows: GetModuleFileName;
// POSIX: /proc/self/exe, a host path).
std::string executable_path();

// Creates a new file with a unique name in `directory` (which ends in a
// separator), as DOS function 5Ah does. Returns 0 and the open file
// (read-write, not inherited) and its full path, or a DOS error code.
// Like create_private_file(), the file is its owner's alone.
int create_unique_file(const std::string& directory, File* out,
                       std::string* path);

// Creates `path` as a new file, open read-write and not inherited, that only
// its owner may read or write (POSIX: mode 0600; Windows: a DACL granting
// its owner alone, where the system can make one): for temporary files that
// hold what other users must not read, such as the stub's swap file.
// Returns 0, kErrFileExists when the name exists (a link included), or
// another DOS error code.
int create_private_file(const std::string& path, File* out);

// ---------------------------------------------------------------------------
// Environment and time

// The value of an environment variable; false when it is not set.
bool get_env(const std::string& name, std::string* value);
// Sets (or with `remove`, removes) a variable of this process.
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

// The login name of the user running this process, "" when none can be
// found. POSIX: the account of the real user id in /etc/passwd (the stub
// is linked statically, so the system's name services are out of reach),
// else LOGNAME, else USER. Windows: USERNAME, which the system sets at
// logon (and Wine from the Unix user).
std::string login_name();

// Wall-clock time in whole seconds (the one-second tick of the clock).
int64_t time_seconds();

// Milliseconds of a clock that only moves forward, from an unspecified
// start: for intervals within one process, unaffected by changes of the
// wall clock (POSIX CLOCK_MONOTONIC, Windows GetTickCount64).
int64_t monotonic_ms();

struct DateTime {
  int year = 0;   // e.g. 1994
  int month = 0;  // 1-12
  int day = 0;    // 1-31
  int hour = 0, minute = 0, second = 0;
};
// The local date and time.
DateTime local_now();

void sleep_ms(int milliseconds);

// ---------------------------------------------------------------------------
// Keyboard (the console the user started the stub from)
//
// keyboard_begin() puts the terminal into a mode where keys can be polled
// one at a time without echo (POSIX: non-canonical, no echo, on the
// controlling terminal; restored by keyboard_end() and on every exit path,
// fatal signals included). Without a terminal no key ever arrives.

void keyboard_begin();
void keyboard_end();
// True when a key is waiting; never blocks.
bool key_waiting();
// Reads one waiting key (its character code, 27 for Esc), -1 when none.
int read_key();

// ---------------------------------------------------------------------------
// Processes

// How a child ended, as the high byte of the DOS return-code word.
enum ChildEnd : int {
  kEndNormal = 0,
  kEndCtrlC = 1,     // SIGINT, STATUS_CONTROL_C_EXIT
  kEndAbnormal = 2,  // another signal, an exception
};

struct ChildResult {
  int exit_code = 0;  // low byte of the return-code word
  int how = kEndNormal;
  // The status a caller passes on, as a shell reports it. POSIX: the exit
  // code, or 128 + the signal that ended the child. Windows: the whole
  // exit code (an exception's code for an abnormal end).
  int exit_status = 0;
};

// The standard handles a child gets: each either a File of the caller's
// (the redirection) or, when null, the caller's own standard handle.
struct StdHandles {
  File* in = nullptr;
  File* out = nullptr;
  File* err = nullptr;
  // A file of the caller's whose locks must hold for as long as the child
  // runs, even when the caller is ended first (the stub's slot file). POSIX:
  // the child inherits it under its own descriptor number, and with it the
  // open file description that owns the locks, so they last until both
  // have closed it (the caller may still unlock them itself). Windows: a
  // lock cannot pass to another process, so the child is instead made to
  // end with the caller, however the caller ends.
  File* lock_holder = nullptr;
};

// Splits a command tail into arguments with the usual double-quote rules
// (blanks and tabs separate; double quotes group and are removed; a
// backslash before a double quote escapes it; an empty "" is an argument).
std::vector<std::string> split_command_tail(const std::string& tail);

// Quotes one argument for a command tail so that split_command_tail() and
// the Windows C runtime give it back unchanged (no quotes when it needs
// none).
std::string quote_argument(const std::string& arg);

// Starts `program` (a full path) with `tail` as its command line arguments
// and waits for it to end. The child inherits only its three standard
// handles; the caller survives Ctrl-C / SIGINT / SIGQUIT meant for the child
// while it waits. POSIX: the tail is split by split_command_tail() into
// argv[1..], argv[0] is the program path. Windows: the command line is the
// quoted program path, a blank and the tail. POSIX: the child also loses
// any descriptor above 2 that was opened without close-on-exec by others.
// Returns 0 with *result filled when the child ran, or a DOS error code when
// it could not be started (kErrFileNotFound, kErrAccessDenied, kErrBadFormat,
// kErrNoMemory, ...).
int run_child(const std::string& program, const std::string& tail,
              const StdHandles& handles, ChildResult* result);

// Replaces the calling process with `program` (POSIX execv; the caller's
// inheritable handles stay open for it, so mark what it must keep with
// set_inheritable()). Windows has no such start: the program is started with
// the inheritable handles, waited for, and this process exits with its exit
// code; the program ends when this process is ended, as a program that had
// really replaced it would. Returns only on failure: -1, with the system error in *error.
// POSIX: calls keyboard_end() first, so the program gets the terminal in
// the mode the user left it.
int exec_in_place(const std::string& program, const std::string& tail,
                  int* error);

// ---------------------------------------------------------------------------
// The guard (Linux)
//
// A metered program can be made runnable only through its stub: its real
// program `<base>.@@@` is given to the guard's group, readable by that
// group and its owner alone, so no user can start it directly. The guard
// program (quorva-guard, set-group-ID to that group and to nothing else)
// reads it for a process that holds one of the program's slots, drops the
// group for good and runs it from a copy in memory. run_child() and
// exec_in_place() start a guarded program through it by themselves.

// The guard program of this machine: QUORVA_GUARD when set, else the one
// installed with the programs (QUORVA_GUARD_PATH of the build), when it is
// a regular file with set-group-ID; "" otherwise (and on Windows).
std::string guard_program();

// True when `path` is a real program under the guard: a regular file of
// the guard program's group that others may neither read nor run.
bool is_guarded(const std::string& path);

// Puts the regular file `path` under the guard: the guard's group, read
// for it, the owner's bits kept, nothing for others. Refused
// (kErrAccessDenied) for a set-user-ID or set-group-ID program, a link or
// a file with a second name; kErrFileNotFound without a guard program.
// With `on` false the file gets the rights of `like` back (its stub copy,
// which has the program's own: copy_access()). Returns 0 or a DOS error
// code; kErrInvalidFunction on Windows.
int set_guarded(const std::string& path, bool on, const std::string& like);

// A process started without waiting, for tests and tools.
struct Process {
  intptr_t handle = -1;  // pid or process HANDLE
};

// Starts `program` with the given arguments (argv[1..]), inheriting the
// standard handles and any handle marked inheritable. Returns 0 or a DOS
// error code.
int spawn_process(const std::string& program,
                  const std::vector<std::string>& args, Process* out);
// Waits for the process to end; returns its exit status (0-255, or -1 when
// it did not end normally) and releases the handle.
int wait_process(Process& p, ChildResult* result = nullptr);
// Ends the process at once (SIGKILL, TerminateProcess). The handle stays
// valid: wait_process() it afterwards to release it.
void kill_process(Process& p);
// This process's id.
long current_process_id();

// A number nobody else can guess, from the system's random source (POSIX
// getrandom(2), Windows RtlGenRandom): for names of scratch files in
// directories other users can write.
uint64_t random_u64();

}  // namespace plat

#endif  // QUORVA_PLATFORM_PLATFORM_H_
