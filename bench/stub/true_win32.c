/* true_win32.c: the real program of the benchmark's starts: does nothing,
 * or, with QUORVA_BENCH_HOLD_MS set, stays that long so that its launcher's
 * memory can be looked at while it runs. */
#include <stdlib.h>
#include <windows.h>

int main(void) {
  const char* hold = getenv("QUORVA_BENCH_HOLD_MS");
  if (hold) Sleep((DWORD)atol(hold));
  return 0;
}
