// platform/win32/shared_access.cc: access lists for the files and
// directories every user of a shared directory must be able to use, under
// Wine. Windows gives a new file the inheritable entries of its
// directory's access list by itself; Wine instead creates the Unix file
// with the mode its own umask leaves (0644 under the usual 022), so other
// users could not write a log directory's files. Wine maps an access list
// set on a file to the file's Unix mode: an entry for Everyone to all three
// classes, the owner's entry to the owner and the group.
//
// advapi32 is loaded only when a shared file is created under Wine: the
// stubs never load it otherwise at their start.
#include <windows.h>

#include <aclapi.h>

#include <string>
#include <vector>

#include "platform/win32/internal.h"

extern "C" LONG NTAPI NtSetSecurityObject(HANDLE, SECURITY_INFORMATION,
                                          PSECURITY_DESCRIPTOR);

namespace plat {
namespace win32 {
namespace {

struct Advapi {
  decltype(&GetNamedSecurityInfoA) get_named_security_info = nullptr;
  decltype(&InitializeSecurityDescriptor) initialize_sd = nullptr;
  decltype(&SetSecurityDescriptorDacl) set_sd_dacl = nullptr;
  decltype(&GetAclInformation) get_acl_information = nullptr;
  decltype(&GetAce) get_ace = nullptr;
  decltype(&InitializeAcl) initialize_acl = nullptr;
  decltype(&AddAccessAllowedAce) add_allowed = nullptr;
  decltype(&AddAccessDeniedAce) add_denied = nullptr;
  decltype(&GetLengthSid) get_length_sid = nullptr;
  decltype(&AllocateAndInitializeSid) allocate_sid = nullptr;
  decltype(&FreeSid) free_sid = nullptr;
  bool loaded = false;
};

template <typename F>
void load(HMODULE dll, const char* name, F* out) {
  *out = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

const Advapi& advapi() {
  static const Advapi api = [] {
    Advapi a;
    HMODULE dll = LoadLibraryA("advapi32.dll");
    if (!dll) return a;
    load(dll, "GetNamedSecurityInfoA", &a.get_named_security_info);
    load(dll, "InitializeSecurityDescriptor", &a.initialize_sd);
    load(dll, "SetSecurityDescriptorDacl", &a.set_sd_dacl);
    load(dll, "GetAclInformation", &a.get_acl_information);
    load(dll, "GetAce", &a.get_ace);
    load(dll, "InitializeAcl", &a.initialize_acl);
    load(dll, "AddAccessAllowedAce", &a.add_allowed);
    load(dll, "AddAccessDeniedAce", &a.add_denied);
    load(dll, "GetLengthSid", &a.get_length_sid);
    load(dll, "AllocateAndInitializeSid", &a.allocate_sid);
    load(dll, "FreeSid", &a.free_sid);
    a.loaded = a.get_named_security_info && a.initialize_sd && a.set_sd_dacl &&
               a.get_acl_information && a.get_ace && a.initialize_acl &&
               a.add_allowed && a.add_denied && a.get_length_sid &&
               a.allocate_sid && a.free_sid;
    return a;
  }();
  return api;
}

// Sets exactly `acl` as the object's access list. Not SetSecurityInfo:
// Wine's adds the parent's inheritable entries, and with them the rights
// to run and delete, to what it is given, protected or not.
bool set_exact_dacl(const Advapi& a, HANDLE object, PACL acl) {
  SECURITY_DESCRIPTOR sd;
  return a.initialize_sd(&sd, SECURITY_DESCRIPTOR_REVISION) &&
         a.set_sd_dacl(&sd, TRUE, acl, FALSE) &&
         NtSetSecurityObject(object, DACL_SECURITY_INFORMATION, &sd) == 0;
}

// What a directory's entry grants to users of a file in it: reading when
// it lets them list the directory, reading and writing when it lets them
// add files to it. Never running, deleting or changing the access list.
DWORD file_rights_from(DWORD dir_mask) {
  bool all = dir_mask & GENERIC_ALL;
  bool read = all || (dir_mask & (GENERIC_READ | FILE_LIST_DIRECTORY));
  bool write = all || (dir_mask & (GENERIC_WRITE | FILE_ADD_FILE));
  DWORD rights = 0;
  if (read || write) rights |= FILE_GENERIC_READ;
  if (write) rights |= FILE_GENERIC_WRITE;
  return rights;
}

// The directory that holds `path` (a Windows path), "." for a bare name.
std::string parent_of(const std::string& path) {
  size_t sep = path.find_last_of("\\/");
  if (sep == std::string::npos) {
    return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) + "."
                                              : std::string(".");
  }
  if (sep == 0 || (sep == 2 && path[1] == ':')) return path.substr(0, sep + 1);
  return path.substr(0, sep);
}

}  // namespace

bool under_wine() {
  static const bool wine =
      GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") !=
      nullptr;
  return wine;
}

bool share_like_directory(HANDLE file, const std::string& path) {
  const Advapi& a = advapi();
  if (!a.loaded) return false;
  PACL dir_acl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (a.get_named_security_info(parent_of(path).c_str(), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                &dir_acl, nullptr, &sd) != ERROR_SUCCESS) {
    return false;
  }
  bool ok = false;
  ACL_SIZE_INFORMATION info{};
  if (dir_acl &&
      a.get_acl_information(dir_acl, &info, sizeof info, AclSizeInformation)) {
    // The entries can only shrink: the directory's own size is enough.
    std::vector<DWORD> buf(info.AclBytesInUse / sizeof(DWORD) + 16);
    PACL acl = reinterpret_cast<PACL>(buf.data());
    ok = a.initialize_acl(acl, static_cast<DWORD>(buf.size() * sizeof(DWORD)),
                          ACL_REVISION);
    for (DWORD i = 0; ok && i < info.AceCount; ++i) {
      void* p = nullptr;
      if (!a.get_ace(dir_acl, i, &p)) continue;
      ACE_HEADER* h = static_cast<ACE_HEADER*>(p);
      if (h->AceFlags & INHERIT_ONLY_ACE) continue;
      if (h->AceType == ACCESS_ALLOWED_ACE_TYPE) {
        ACCESS_ALLOWED_ACE* e = static_cast<ACCESS_ALLOWED_ACE*>(p);
        DWORD rights = file_rights_from(e->Mask);
        if (rights) {
          ok = a.add_allowed(acl, ACL_REVISION, rights, &e->SidStart);
        }
      } else if (h->AceType == ACCESS_DENIED_ACE_TYPE) {
        ACCESS_DENIED_ACE* e = static_cast<ACCESS_DENIED_ACE*>(p);
        DWORD rights = file_rights_from(e->Mask);
        if (rights) {
          ok = a.add_denied(acl, ACL_REVISION, rights, &e->SidStart);
        }
      }
    }
    if (ok) ok = set_exact_dacl(a, file, acl);
  }
  LocalFree(sd);
  return ok;
}

bool open_to_everyone(HANDLE object) {
  const Advapi& a = advapi();
  if (!a.loaded) return false;
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  if (!a.allocate_sid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0,
                      &everyone)) {
    return false;
  }
  DWORD size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) +
               a.get_length_sid(everyone);
  std::vector<DWORD> buf(size / sizeof(DWORD) + 1);
  PACL acl = reinterpret_cast<PACL>(buf.data());
  bool ok = a.initialize_acl(acl, static_cast<DWORD>(buf.size() * sizeof(DWORD)),
                             ACL_REVISION) &&
            a.add_allowed(acl, ACL_REVISION, FILE_ALL_ACCESS, everyone) &&
            set_exact_dacl(a, object, acl);
  a.free_sid(everyone);
  return ok;
}

}  // namespace win32
}  // namespace plat
