// fuzz_check.h: the check a fuzz target makes of what must hold for any
// input; a failure aborts, so the driver keeps the input that caused it.
#ifndef QUORVA_TESTS_FUZZ_FUZZ_CHECK_H_
#define QUORVA_TESTS_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                          \
  do {                                                                 \
    if (!(condition)) {                                                \
      std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, \
                   __LINE__, #condition);                              \
      std::abort();                                                    \
    }                                                                  \
  } while (0)

#endif  // QUORVA_TESTS_FUZZ_FUZZ_CHECK_H_
