// platform/win32/process.cc: child programs, in-place starts and test spawns.
#include <windows.h>

#include <cstdio>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/internal.h"

namespace plat {

namespace {

constexpr DWORD kStatusControlCExit = 0xC000013A;
constexpr DWORD kFirstExceptionCode = 0xC0000000;
// What kill_process ends a process with: an exception-class code, so that
// it reads as an abnormal end and never as a program's own exit status.
constexpr DWORD kKilledExitCode = 0xC0000001;

ChildResult result_of(DWORD code) {
  ChildResult r;
  r.exit_status = static_cast<int>(code);
  if (code == kStatusControlCExit) {
    r.how = kEndCtrlC;
  } else if (code >= kFirstExceptionCode) {
    r.how = kEndAbnormal;
  } else {
    r.how = kEndNormal;
    r.exit_code = static_cast<int>(code & 0xFF);
  }
  return r;
}

// Ctrl-C and Ctrl-Break go to every process of the console; the waiting
// parent ignores them so that it always gets back to clean up. The system
// delivers them on a thread of its own, possibly after the child has gone,
// so the handler stays for the rest of the process: a late Ctrl-C must not
// end the parent while it gives its slot back. A handler (unlike
// SetConsoleCtrlHandler(NULL, TRUE)) is not inherited by the child.
BOOL WINAPI ignore_break(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

void ignore_break_from_now_on() {
  static const bool installed = SetConsoleCtrlHandler(ignore_break, TRUE);
  (void)installed;
}

// No "abort, retry, fail" box for a drive that is not ready while the
// program is looked up and loaded; the child gets the default mode.
class FailCriticalErrors {
 public:
  FailCriticalErrors() {
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_);
  }
  ~FailCriticalErrors() { SetThreadErrorMode(old_, nullptr); }

 private:
  DWORD old_ = 0;
};

// A job whose processes end when its last handle goes, that is when this
// process ends, however it ends: a lock cannot pass to a child on Windows,
// so a child that must not outlive the locks its parent holds for it (the
// slot of a metered program) runs in one. Once the child has ended on its
// own, whatever it left running is let go before the job closes. Without a
// job (the system refuses one) the child simply runs unbound.
class EndWithParent {
 public:
  EndWithParent() {
    job_ = CreateJobObjectW(nullptr, nullptr);
    if (job_ && !limit(JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE)) {
      CloseHandle(job_);
      job_ = nullptr;
    }
  }
  ~EndWithParent() {
    if (!job_) return;
    let_go();
    CloseHandle(job_);
  }
  EndWithParent(const EndWithParent&) = delete;
  EndWithParent& operator=(const EndWithParent&) = delete;

  HANDLE get() const { return job_; }
  // The child has ended: processes it started go on after this one.
  void let_go() {
    if (job_) limit(0);
  }

 private:
  bool limit(DWORD flags) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info = {};
    info.BasicLimitInformation.LimitFlags = flags;
    return SetInformationJobObject(job_, JobObjectExtendedLimitInformation,
                                   &info, sizeof info) != FALSE;
  }

  HANDLE job_ = nullptr;
};

// An inheritable duplicate of a handle, for a child's standard handle.
// A missing standard handle stays missing.
HANDLE inheritable_copy(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return h;
  HANDLE dup = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &dup, 0,
                       TRUE, DUPLICATE_SAME_ACCESS)) {
    return INVALID_HANDLE_VALUE;
  }
  return dup;
}

struct ChildStdHandles {
  HANDLE h[3] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE,
                 INVALID_HANDLE_VALUE};
  ~ChildStdHandles() {
    for (HANDLE x : h) {
      if (x != nullptr && x != INVALID_HANDLE_VALUE) CloseHandle(x);
    }
  }
};

int prepare_std_handles(const StdHandles* given, ChildStdHandles* out) {
  const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE,
                          STD_ERROR_HANDLE};
  File* files[3] = {given ? given->in : nullptr, given ? given->out : nullptr,
                    given ? given->err : nullptr};
  for (int i = 0; i < 3; ++i) {
    HANDLE src = files[i] ? FileAccess::handle(*files[i])
                          : GetStdHandle(which[i]);
    if (files[i] && !files[i]->is_open()) return kErrInvalidHandle;
    HANDLE dup = inheritable_copy(src);
    if (dup == INVALID_HANDLE_VALUE && src != INVALID_HANDLE_VALUE) {
      return win32::last_dos_error();
    }
    out->h[i] = dup;
  }
  return kOk;
}

// Starts a process. `only_std` limits what it inherits to its standard
// handles through a handle list; otherwise every inheritable handle of this
// process passes too. With a `job`, the process is in it before it runs
// its first instruction.
int start(const std::string& program, std::string command_line,
          const ChildStdHandles& std_handles, bool only_std, HANDLE job,
          PROCESS_INFORMATION* pi) {
  STARTUPINFOEXA si = {};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = std_handles.h[0];
  si.StartupInfo.hStdOutput = std_handles.h[1];
  si.StartupInfo.hStdError = std_handles.h[2];

  std::vector<HANDLE> list;
  for (HANDLE x : std_handles.h) {
    if (x == nullptr || x == INVALID_HANDLE_VALUE) continue;
    bool seen = false;
    for (HANDLE y : list) seen = seen || y == x;
    if (!seen) list.push_back(x);
  }
  std::vector<char> attr_storage;
  DWORD flags = 0;
  if (only_std && !list.empty()) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attr_storage.resize(size);
    auto* attrs =
        reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_storage.data());
    if (InitializeProcThreadAttributeList(attrs, 1, 0, &size)) {
      if (UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                    list.data(), list.size() * sizeof(HANDLE),
                                    nullptr, nullptr)) {
        si.lpAttributeList = attrs;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
      } else {
        DeleteProcThreadAttributeList(attrs);
      }
    }
  }

  // With nothing to hand over, nothing is inherited at all.
  BOOL inherit = only_std && list.empty() ? FALSE : TRUE;
  if (job) flags |= CREATE_SUSPENDED;

  // Our buffered output must reach the file before the child's does.
  std::fflush(nullptr);
  BOOL ok;
  DWORD code;
  {
    FailCriticalErrors quiet;
    ok = CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr,
                        inherit, flags, nullptr, nullptr, &si.StartupInfo, pi);
    code = ok ? ERROR_SUCCESS : GetLastError();
    if (!ok && code == ERROR_INVALID_PARAMETER && si.lpAttributeList) {
      // Older systems refuse console handles in a handle list; our own
      // handles are not inheritable, so the plain start passes the same.
      ok = CreateProcessA(program.c_str(), command_line.data(), nullptr,
                          nullptr, inherit, job ? CREATE_SUSPENDED : 0,
                          nullptr, nullptr, &si.StartupInfo, pi);
      code = ok ? ERROR_SUCCESS : GetLastError();
    }
  }
  if (si.lpAttributeList) DeleteProcThreadAttributeList(si.lpAttributeList);
  if (!ok) {
    SetLastError(code);  // for exec_in_place's caller
    return win32::dos_error(code);
  }
  if (job) {
    // A process already in a job that allows no other (older systems)
    // cannot join ours: it runs unbound rather than not at all.
    AssignProcessToJobObject(job, pi->hProcess);
    ResumeThread(pi->hThread);
  }
  CloseHandle(pi->hThread);
  return kOk;
}

std::string command_line_of(const std::string& program,
                            const std::string& tail) {
  std::string line = quote_argument(program);
  if (!tail.empty()) line += " " + tail;
  return line;
}

DWORD wait_for_exit(HANDLE process) {
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) code = kKilledExitCode;
  return code;
}

}  // namespace

int run_child(const std::string& program, const std::string& tail,
              const StdHandles& handles, ChildResult* result) {
  ChildStdHandles std_handles;
  int rc = prepare_std_handles(&handles, &std_handles);
  if (rc != kOk) return rc;
  PROCESS_INFORMATION pi = {};
  ignore_break_from_now_on();
  EndWithParent job;
  rc = start(program, command_line_of(program, tail), std_handles, true,
             handles.lock_holder ? job.get() : nullptr, &pi);
  if (rc != kOk) return rc;
  DWORD code = wait_for_exit(pi.hProcess);
  CloseHandle(pi.hProcess);
  *result = result_of(code);
  return kOk;
}

int exec_in_place(const std::string& program, const std::string& tail,
                  int* error) {
  ChildStdHandles std_handles;
  int rc = prepare_std_handles(nullptr, &std_handles);
  PROCESS_INFORMATION pi = {};
  if (rc == kOk) {
    SetLastError(ERROR_SUCCESS);
    ignore_break_from_now_on();
    // Every inheritable handle passes: the caller marked what it must keep.
    // The program ends with this process, as if it had replaced it.
    EndWithParent job;
    rc = start(program, command_line_of(program, tail), std_handles, false,
               job.get(), &pi);
    if (rc == kOk) {
      DWORD code = wait_for_exit(pi.hProcess);
      job.let_go();
      std::fflush(nullptr);
      ExitProcess(code);
    }
  }
  if (error) *error = static_cast<int>(GetLastError());
  return -1;
}

int spawn_process(const std::string& program,
                  const std::vector<std::string>& args, Process* out) {
  std::string line = quote_argument(program);
  for (const std::string& a : args) line += " " + quote_argument(a);
  ChildStdHandles std_handles;
  int rc = prepare_std_handles(nullptr, &std_handles);
  if (rc != kOk) return rc;
  PROCESS_INFORMATION pi = {};
  rc = start(program, line, std_handles, false, nullptr, &pi);
  if (rc != kOk) return rc;
  out->handle = reinterpret_cast<intptr_t>(pi.hProcess);
  return kOk;
}

int wait_process(Process& p, ChildResult* result) {
  if (p.handle == -1) return -1;
  HANDLE h = reinterpret_cast<HANDLE>(p.handle);
  DWORD code = wait_for_exit(h);
  CloseHandle(h);
  p.handle = -1;
  ChildResult r = result_of(code);
  if (result) *result = r;
  return r.how == kEndNormal ? r.exit_code : -1;
}

void kill_process(Process& p) {
  if (p.handle == -1) return;
  HANDLE h = reinterpret_cast<HANDLE>(p.handle);
  TerminateProcess(h, kKilledExitCode);
  // Termination is asynchronous; once it has happened the system has
  // dropped the process's locks.
  WaitForSingleObject(h, INFINITE);
}

long current_process_id() { return static_cast<long>(GetCurrentProcessId()); }

uint64_t random_u64() {
  // RtlGenRandom, exported by advapi32 as SystemFunction036.
  using GenRandom = BOOLEAN(WINAPI*)(PVOID, ULONG);
  static const GenRandom gen = reinterpret_cast<GenRandom>(reinterpret_cast<void*>(
      GetProcAddress(LoadLibraryA("advapi32.dll"), "SystemFunction036")));
  uint64_t v = 0;
  if (!gen || !gen(&v, sizeof v)) {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    v = static_cast<uint64_t>(t.QuadPart) * 0x9E3779B97F4A7C15ull ^
        static_cast<uint64_t>(GetCurrentProcessId()) << 32;
  }
  return v;
}

std::string guard_program() { return std::string(); }

bool is_guarded(const std::string&) { return false; }

int set_guarded(const std::string&, bool, const std::string&) {
  return kErrInvalidFunction;
}

}  // namespace plat
