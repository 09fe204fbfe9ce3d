// The target of the backtrace tests and benchmark; what it does is its first argument:
//   chain           a NULL write three named calls deep
//   inline          a NULL write in the innermost of three calls inlined into one function
//   nocfi           the same chain, called from a function without call-frame information
//   libc            strlen of a bad pointer, so the fault lies in the C library
//   thread          a NULL write in a second thread named "crasher"; the main thread joins it
//   threads N       N - 1 parked threads, then a NULL write in the main thread
//   deep [N]        a NULL write under N (200) frames of recursion
//   zigzag          a NULL write under 200 frames of two functions calling each other
//   varied N        N - 1 parked threads, each under recursion of its own depth, then a NULL
//                   write in the main thread
//   divide          an integer division by zero
//   abort           abort()
//   wait FILE       creates FILE, then sleeps until a signal ends it
// Built -O2 without frame pointers, so that only call-frame information unwinds it.
#define _GNU_SOURCE
#include <dirent.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

// Not inlined nor cloned under another name (clang clones nothing it is not told to).
#ifdef __clang__
#define NOINLINE __attribute__((noinline))
#else
#define NOINLINE __attribute__((noinline, noclone))
#endif

// Read at run time, so the compiler can neither see the bad stores nor fold them away.
int* volatile null_pointer = NULL;
const char* volatile bad_string = (const char*)16;
volatile int zero = 0;
volatile int sink;

// Not exported: without its symbol table the target has no name for it.
static NOINLINE int chain_leaf(int value) {
  *null_pointer = value;
  return value + 1;
}

// Exported (the target is linked with -rdynamic), so named by .dynsym even when stripped.
NOINLINE int chain_middle(int value) { return chain_leaf(value * 3) + 1; }

NOINLINE int chain_top(int value) { return chain_middle(value + 2) + 1; }

// Inlined into inline_outer whatever the optimisation, each call on a line of its own.
#define ALWAYS_INLINE static inline __attribute__((always_inline))

ALWAYS_INLINE int inline_leaf(int value) {
  *null_pointer = value * 5;
  return value + 1;
}

ALWAYS_INLINE int inline_middle(int value) { return inline_leaf(value * 3) + 1; }

ALWAYS_INLINE int inline_top(int value) { return inline_middle(value + 2) + 1; }

NOINLINE int inline_outer(int value) { return inline_top(value) + 1; }

int no_unwind_caller(int value);

NOINLINE int call_libc(void) { return (int)strlen(bad_string) + 1; }

NOINLINE int divide(int value) { return value / zero + 1; }

NOINLINE int recurse(int depth) {
  if (depth == 0) return chain_leaf(depth);
  // Read after the call, so the recursion cannot become a loop.
  volatile int kept = depth;
  return recurse(depth - 1) + kept;
}

NOINLINE int zag(int depth);

NOINLINE int zig(int depth) {
  if (depth == 0) return chain_leaf(depth);
  volatile int kept = depth;
  return zag(depth - 1) + kept;
}

NOINLINE int zag(int depth) {
  volatile int kept = depth;
  return zig(depth - 1) + kept;
}

// Posted by the main thread once it has named the crashing thread and left pthread_create,
// whose system call has no call-frame information to walk the main thread through.
static sem_t named;

static void* crash_thread(void* unused) {
  (void)unused;
  while (sem_wait(&named) != 0) continue;
  sink = chain_top(1);
  return NULL;
}

static pthread_barrier_t parked;

NOINLINE static void* park_thread(void* unused) {
  (void)unused;
  pthread_barrier_wait(&parked);
  for (;;) pause();
  return NULL;
}

// Never set: the parked threads sleep until the target ends.
static volatile int unparked;

// Parks under as many frames of recursion as its argument says.
NOINLINE static int park_deep(intptr_t depth) {
  if (depth == 0) {
    pthread_barrier_wait(&parked);
    while (!unparked) pause();
    return 0;
  }
  volatile int kept = (int)depth;
  return park_deep(depth - 1) + kept;
}

static void* park_varied_thread(void* depth) {
  sink = park_deep((intptr_t)depth);
  return NULL;
}

// Starts count - 1 parked threads, each at another depth when varied, and crashes once all
// are parked.
// Whether every thread but the calling one sleeps ('S' in its stat): past the barrier, a
// parked thread sleeps only in its pause, so all of them show the same stack.
static int others_asleep(void) {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == NULL) return 1;
  const pid_t self = (pid_t)syscall(SYS_gettid);
  int asleep = 1;
  struct dirent* entry;
  while (asleep && (entry = readdir(tasks)) != NULL) {
    const pid_t tid = (pid_t)atoi(entry->d_name);
    if (tid <= 0 || tid == self) continue;
    char path[64];
    snprintf(path, sizeof(path), "/proc/self/task/%d/stat", (int)tid);
    FILE* stat = fopen(path, "r");
    if (stat == NULL) continue;
    char line[512];
    const char* state = NULL;
    if (fgets(line, sizeof(line), stat) != NULL) {
      const char* close = strrchr(line, ')');
      if (close != NULL && close[1] == ' ') state = close + 2;
    }
    fclose(stat);
    if (state == NULL || *state != 'S') asleep = 0;
  }
  closedir(tasks);
  return asleep;
}

static int start_threads(int count, int varied) {
  pthread_barrier_init(&parked, NULL, (unsigned)count);
  for (int i = 1; i < count; ++i) {
    pthread_t thread;
    if (pthread_create(&thread, NULL, varied ? park_varied_thread : park_thread,
                       (void*)(intptr_t)i) != 0) {
      return 1;
    }
  }
  pthread_barrier_wait(&parked);
  while (!others_asleep()) usleep(1000);
  return chain_top(count);
}

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "chain";
  if (strcmp(mode, "chain") == 0) {
    sink = chain_top(1);
  } else if (strcmp(mode, "inline") == 0) {
    sink = inline_outer(1);
  } else if (strcmp(mode, "nocfi") == 0) {
    sink = no_unwind_caller(1);
  } else if (strcmp(mode, "libc") == 0) {
    sink = call_libc();
  } else if (strcmp(mode, "thread") == 0) {
    pthread_t thread;
    sem_init(&named, 0, 0);
    if (pthread_create(&thread, NULL, crash_thread, NULL) != 0) return 1;
    pthread_setname_np(thread, "crasher");
    sem_post(&named);
    pthread_join(thread, NULL);
  } else if (strcmp(mode, "threads") == 0 && argc > 2) {
    sink = start_threads(atoi(argv[2]), 0);
  } else if (strcmp(mode, "varied") == 0 && argc > 2) {
    sink = start_threads(atoi(argv[2]), 1);
  } else if (strcmp(mode, "deep") == 0) {
    sink = recurse(argc > 2 ? atoi(argv[2]) : 200);
  } else if (strcmp(mode, "zigzag") == 0) {
    sink = zig(200);
  } else if (strcmp(mode, "divide") == 0) {
    sink = divide(7);
  } else if (strcmp(mode, "abort") == 0) {
    abort();
  } else if (strcmp(mode, "wait") == 0 && argc > 2) {
    if (!fopen(argv[2], "w")) return 1;
    for (;;) pause();
  }
  return 3;
}
