// list_view_reader.cc: see list_view_reader.h.
#include "tests/console/win32/list_view_reader.h"

#include <commctrl.h>

#include <cstring>

namespace gui {
namespace {

// A buffer of `size` bytes in the process that owns `wnd`.
class RemoteBuffer {
 public:
  RemoteBuffer(HWND wnd, size_t size) : size_(size) {
    DWORD pid = 0;
    GetWindowThreadProcessId(wnd, &pid);
    // The operation right is what VirtualAllocEx and VirtualFreeEx need, the other two are for
    // write() and read(). If the process can't be opened, at_ stays null and ok() reports it.
    process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE,
                           FALSE, pid);
    if (process_) {
      at_ = static_cast<char*>(VirtualAllocEx(process_, nullptr, size, MEM_COMMIT,
                                              PAGE_READWRITE));
    }
  }
  ~RemoteBuffer() {
    // The pages go first, since freeing them needs the process handle. MEM_RELEASE takes size 0
    // and gives back the whole block.
    if (at_) VirtualFreeEx(process_, at_, 0, MEM_RELEASE);
    if (process_) CloseHandle(process_);
  }
  RemoteBuffer(const RemoteBuffer&) = delete;
  RemoteBuffer& operator=(const RemoteBuffer&) = delete;

  bool ok() const { return at_ != nullptr; }
  char* at() const { return at_; }
  bool write(size_t offset, const void* data, size_t n) {
    return offset + n <= size_ &&
           WriteProcessMemory(process_, at_ + offset, data, n, nullptr);
  }
  bool read(size_t offset, void* data, size_t n) {
    return offset + n <= size_ &&
           ReadProcessMemory(process_, at_ + offset, data, n, nullptr);
  }

 private:
  HANDLE process_ = nullptr;
  char* at_ = nullptr;
  size_t size_;
};

bool send(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, DWORD_PTR* result,
          int timeout_ms = 5000) {
  // A zero return means a timeout or a failed send, kept apart from the control's own answer,
  // which goes to `result` and may itself be 0.
  return SendMessageTimeoutA(wnd, msg, wp, lp, SMTO_BLOCK, timeout_ms, result) != 0;
}

}  // namespace

long list_view_count(HWND list, int timeout_ms) {
  DWORD_PTR n = 0;
  if (!send(list, LVM_GETITEMCOUNT, 0, 0, &n, timeout_ms)) return -1;
  return static_cast<long>(n);
}

long list_view_top(HWND list) {
  DWORD_PTR n = 0;
  if (!send(list, LVM_GETTOPINDEX, 0, 0, &n)) return -1;
  return static_cast<long>(n);
}

std::optional<std::string> list_view_row(HWND list, int row) {
  constexpr size_t kText = 1024;
  // One remote block holds the LVITEMA and, right behind it, the text. pszText must therefore be
  // an address in the other process, at() + sizeof item, never one of ours.
  RemoteBuffer buf(list, sizeof(LVITEMA) + kText);
  if (!buf.ok()) return std::nullopt;
  LVITEMA item = {};
  item.mask = LVIF_TEXT;
  item.iItem = row;
  item.pszText = buf.at() + sizeof item;
  item.cchTextMax = kText;
  char none = 0;
  DWORD_PTR n = 0;
  // The text area starts with a NUL, so a row for which the control writes nothing reads back as
  // an empty string.
  if (!buf.write(0, &item, sizeof item) || !buf.write(sizeof item, &none, 1) ||
      !send(list, LVM_GETITEMTEXTA, row, reinterpret_cast<LPARAM>(buf.at()), &n)) {
    return std::nullopt;
  }
  char text[kText] = {};
  // Reading 1023 of the 1024 bytes leaves the zeroed last one as terminator.
  if (!buf.read(sizeof item, text, kText - 1)) return std::nullopt;
  return std::string(text, strnlen(text, kText - 1));
}

std::optional<RECT> list_view_row_rect(HWND list, int row) {
  RemoteBuffer buf(list, sizeof(RECT));
  RECT r = {};
  // LVM_GETITEMRECT takes the wanted part of the row in `left` of the same RECT it fills, so the
  // RECT is written over before the message and read after it.
  r.left = LVIR_LABEL;
  DWORD_PTR ok = 0;
  if (!buf.ok() || !buf.write(0, &r, sizeof r) ||
      !send(list, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(buf.at()), &ok) || !ok ||
      !buf.read(0, &r, sizeof r)) {
    return std::nullopt;
  }
  MapWindowPoints(list, nullptr, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

}  // namespace gui
