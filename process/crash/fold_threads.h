#ifndef ZDV_PROCESS_CRASH_FOLD_THREADS_H_
#define ZDV_PROCESS_CRASH_FOLD_THREADS_H_

#include <cstddef>
#include <vector>

#include "process/crash/backtrace_report.h"

// Leaves out of *threads each walked thread whose stack is the same as that of a walked thread
// before it, counting it in that one's sameStack (a pool of idle workers is one block), then
// every thread past the first limit; *notShown counts those. The order is kept.
void FoldThreads(size_t limit, std::vector<ThreadBacktrace>* threads, size_t* notShown);

#endif  // ZDV_PROCESS_CRASH_FOLD_THREADS_H_
