/* Dereferences a null pointer in a thread created outside tracing (CLONE_UNTRACED), so the
   crash kills the process without a stop that its tracer could see. */
#define _GNU_SOURCE
#include <sched.h>
#include <stddef.h>
#include <unistd.h>

static char stack[64 * 1024] __attribute__((aligned(16)));

static int Crash(void* unused) {
  (void)unused;
  *(volatile int*)NULL = 1;
  return 0;
}

int main(void) {
  const int flags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD |
                    CLONE_SYSVSEM | CLONE_UNTRACED;
  if (clone(Crash, stack + sizeof(stack), flags, NULL) == -1) return 1;
  for (;;) pause();
}
