#ifndef ZDV_TESTS_SUPPORT_THREAD_CHILD_H_
#define ZDV_TESTS_SUPPORT_THREAD_CHILD_H_

#include <sys/types.h>

// The first child of any thread of process, from /proc; -1 when there is none. The launcher's
// target is a child of its monitor thread, not of its main thread.
pid_t ThreadChild(pid_t process);

#endif  // ZDV_TESTS_SUPPORT_THREAD_CHILD_H_
