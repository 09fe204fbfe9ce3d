#ifndef ZDV_TESTS_TARGETS_BACKTRACE_MODULE_OFFSET_H_
#define ZDV_TESTS_TARGETS_BACKTRACE_MODULE_OFFSET_H_

// Not inlined nor cloned under another name (clang clones nothing it is not told to).
#ifdef __clang__
#define NOINLINE __attribute__((noinline))
#else
#define NOINLINE __attribute__((noinline, noclone))
#endif

int library_top(int value);

#endif  // ZDV_TESTS_TARGETS_BACKTRACE_MODULE_OFFSET_H_
