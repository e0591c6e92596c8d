// launch.h: one start of a program for the stub benchmark, on each system.
#ifndef QUORVA_BENCH_STUB_LAUNCH_H_
#define QUORVA_BENCH_STUB_LAUNCH_H_

#include <string>
#include <vector>

namespace stubbench {

// Starts argv[0] with argv[1..], its output thrown away, and waits for it.
// Returns the peak resident memory in KiB of what was waited for (POSIX:
// the process and the children it waited for; Windows: the process's peak
// working set), or -1 when the system does not tell. Ends the benchmark
// when the start fails or the program does not end with status 0.
long run_once(const std::vector<std::string>& argv);

// Starts argv like run_once() and, until it ends, samples the resident
// memory of that process itself (not of the children it starts); returns
// the largest sample in KiB, or -1 when none could be taken.
long resident_while_running(const std::vector<std::string>& argv);

// The flock(1) yardstick, or "" where there is none.
std::string flock_program();

}  // namespace stubbench

#endif  // QUORVA_BENCH_STUB_LAUNCH_H_
