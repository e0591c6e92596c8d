// fault.cc: the fault table (see fault.h).
#include "platform/fault.h"

namespace plat::fault {
namespace {

struct Entry {
  int count = 0;
  int fail_at = 0;  // the count that fails; 0 when not armed
  int error = 0;
  bool always = false;  // every call fails, not only the one at fail_at
};

Entry g_table[kCallKinds];
// Set while anything was armed or counted since reset, so the programs'
// calls pass with one test of a flag.
bool g_active = false;

Entry& entry(Call call) { return g_table[static_cast<int>(call)]; }

}  // namespace

void fail_nth(Call call, int nth, int error) {
  Entry& e = entry(call);
  e.fail_at = nth > 0 ? e.count + nth : 0;
  e.error = error;
  e.always = false;
  g_active = true;
}

void fail_always(Call call, int error) {
  Entry& e = entry(call);
  e.fail_at = 0;
  e.error = error;
  e.always = true;
  g_active = true;
}

void reset() {
  for (Entry& e : g_table) e = Entry();
  // Counting starts with the first reset: tests learn how many calls an
  // operation makes before they choose the one to fail.
  g_active = true;
}

int calls(Call call) { return entry(call).count; }

int check(Call call) {
  if (!g_active) return 0;
  Entry& e = entry(call);
  ++e.count;
  if (e.always) return e.error;
  if (e.fail_at != 0 && e.count == e.fail_at) {
    e.fail_at = 0;
    return e.error;
  }
  return 0;
}

}  // namespace plat::fault
