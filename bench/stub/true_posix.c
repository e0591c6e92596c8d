/* true_posix.c: the real program of the benchmark's starts: does nothing,
 * or, with QUORVA_BENCH_HOLD_MS set, stays that long so that its launcher's
 * memory can be looked at while it runs. */
#include <stdlib.h>
#include <time.h>

int main(void) {
  const char* hold = getenv("QUORVA_BENCH_HOLD_MS");
  if (hold) {
    long ms = atol(hold);
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
  }
  return 0;
}
