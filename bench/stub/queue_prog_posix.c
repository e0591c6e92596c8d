/* queue_prog_posix.c: the metered program of the queue benchmark. Notes
 * when it began and ended (CLOCK_MONOTONIC milliseconds, the same clock as
 * the benchmark's) in QBENCH_OUT/<pid>.run as "start end", then runs for
 * QBENCH_RUN_MS milliseconds or until the file QBENCH_STOP exists. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static long long now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static void note(const char* dir, long long start, long long end) {
  char path[4096], tmp[4100];
  snprintf(path, sizeof path, "%s/%ld.run", dir, (long)getpid());
  snprintf(tmp, sizeof tmp, "%s.tmp", path);
  FILE* f = fopen(tmp, "w");
  if (!f) return;
  fprintf(f, "%lld %lld\n", start, end);
  fclose(f);
  rename(tmp, path);
}

int main(void) {
  long long start = now_ms();
  const char* out = getenv("QBENCH_OUT");
  const char* run = getenv("QBENCH_RUN_MS");
  const char* stop = getenv("QBENCH_STOP");
  if (out) note(out, start, -1);
  if (run) usleep((useconds_t)atol(run) * 1000);
  while (stop && access(stop, F_OK) != 0) usleep(10000);
  if (out) note(out, start, now_ms());
  return 0;
}
