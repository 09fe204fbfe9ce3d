#ifndef ZDV_FUZZ_FUZZ_CHECK_H_
#define ZDV_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

// Fails the fuzz run on a broken invariant: libFuzzer keeps the input that caused it.
#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)

#endif  // ZDV_FUZZ_FUZZ_CHECK_H_
