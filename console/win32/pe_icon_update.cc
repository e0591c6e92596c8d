// pe_icon_update.cc: giving a stub copy the program's icon group through
// the system's resource update functions.
#include <windows.h>

#include <string>
#include <vector>

#include "console/admin/pe_icons.h"
#include "console/win32/app.h"

namespace console {
namespace {

// A resource name as the system hands it: a number or a string.
struct ResName {
  bool is_id = true;
  WORD id = 0;
  std::string name;
  LPCSTR get() const { return is_id ? MAKEINTRESOURCEA(id) : name.c_str(); }
};

struct Found {
  ResName name;
  WORD language;
};

struct Listing {
  LPCSTR type;
  std::vector<Found>* out;
  ResName current;
};

BOOL CALLBACK each_language(HMODULE, LPCSTR, LPCSTR, WORD lang, LONG_PTR lp) {
  Listing* l = reinterpret_cast<Listing*>(lp);
  l->out->push_back({l->current, lang});
  return TRUE;
}

BOOL CALLBACK each_name(HMODULE m, LPCSTR type, LPSTR name, LONG_PTR lp) {
  Listing* l = reinterpret_cast<Listing*>(lp);
  l->current = ResName();
  if (IS_INTRESOURCE(name)) {
    l->current.id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
  } else {
    l->current.is_id = false;
    l->current.name = name;
  }
  EnumResourceLanguagesA(m, type, name, each_language, lp);
  return TRUE;
}

// The stub's own icon resources of one type (it may have none at all).
std::vector<Found> resources_of(HMODULE m, LPCSTR type) {
  std::vector<Found> out;
  Listing l{type, &out, {}};
  EnumResourceNamesA(m, type, each_name, reinterpret_cast<LONG_PTR>(&l));
  return out;
}

}  // namespace

void give_program_icon(const std::string& program, const std::string& stub) {
  IconGroup group;
  if (!read_pe_icon_group(program, &group)) return;
  // The stub copy must be a PE file too (the Linux kit's stubs are not).
  HMODULE m = LoadLibraryExA(stub.c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | DONT_RESOLVE_DLL_REFERENCES);
  if (!m) return;
  std::vector<Found> groups = resources_of(m, RT_GROUP_ICON);
  std::vector<Found> icons = resources_of(m, RT_ICON);
  FreeLibrary(m);

  // The program's group takes the place of the stub's first one, so that
  // the stub copy shows the program's icon; its images replace the stub's.
  ResName name;
  name.id = 1;
  if (!groups.empty()) name = groups.front().name;
  renumber_icon_group(&group, 1);
  HANDLE h = BeginUpdateResourceA(stub.c_str(), FALSE);
  if (!h) return;
  bool ok = true;
  for (const Found& f : groups) {
    ok = ok && UpdateResourceA(h, RT_GROUP_ICON, f.name.get(), f.language, nullptr, 0);
  }
  for (const Found& f : icons) {
    ok = ok && UpdateResourceA(h, RT_ICON, f.name.get(), f.language, nullptr, 0);
  }
  const WORD neutral = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
  for (IconImage& img : group.images) {
    ok = ok && UpdateResourceA(h, RT_ICON, MAKEINTRESOURCEA(img.id), neutral,
                               img.data.data(), static_cast<DWORD>(img.data.size()));
  }
  ok = ok && UpdateResourceA(h, RT_GROUP_ICON, name.get(), neutral,
                             group.directory.data(),
                             static_cast<DWORD>(group.directory.size()));
  // A half-done update is thrown away: the stub keeps its own icon.
  EndUpdateResourceA(h, ok ? FALSE : TRUE);
}

}  // namespace console
