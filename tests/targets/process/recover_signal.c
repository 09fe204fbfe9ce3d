/* Takes COUNT crash signals of the kind its first argument names (segv, bus, fpe, ill, abrt, or
   trap: a breakpoint instruction), each caught by its own handler, which recovers with
   siglongjmp. Then, given a MARKER path, it creates that file and waits to be stopped; without
   one it exits with 0.
   Usage: recover_signal KIND COUNT [MARKER] */
#define _GNU_SOURCE
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static sigjmp_buf recovery;
static volatile int zero = 0;
static int* volatile unmapped = (int*)16;
static volatile char* beyondEnd;

static void Recover(int signal) {
  (void)signal;
  siglongjmp(recovery, 1);
}

/* Returns the signal that kind raises, after setting up what it needs; 0 for an unknown kind. */
static int Prepare(const char* kind) {
  if (strcmp(kind, "segv") == 0) return SIGSEGV;
  if (strcmp(kind, "ill") == 0) return SIGILL;
  if (strcmp(kind, "fpe") == 0) return SIGFPE;
  if (strcmp(kind, "abrt") == 0) return SIGABRT;
  if (strcmp(kind, "trap") == 0) return SIGTRAP;
  if (strcmp(kind, "bus") == 0) {
    /* A page of a file mapping beyond the end of the (empty) file. */
    const int fd = memfd_create("bus", 0);
    if (fd < 0) return 0;
    beyondEnd = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return beyondEnd == MAP_FAILED ? 0 : SIGBUS;
  }
  return 0;
}

static void Raise(int signal) {
  switch (signal) {
    case SIGSEGV:
      *unmapped = 1;
      break;
    case SIGILL:
      __asm__ volatile("ud2");
      break;
    case SIGFPE:
      zero = 7 / zero;
      break;
    case SIGBUS:
      beyondEnd[0] = 1;
      break;
    case SIGTRAP:
      __asm__ volatile("int3");
      break;
    default:
      raise(signal);
      break;
  }
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  /* volatile: read again after each jump back. */
  const volatile int signal = Prepare(argv[1]);
  const volatile long count = atol(argv[2]);
  if (signal == 0) return 2;
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = Recover;
  sigemptyset(&action.sa_mask);
  if (sigaction(signal, &action, NULL) != 0) return 2;
  for (volatile long taken = 0; taken < count; ++taken) {
    /* The saved mask unblocks the signal again on the jump back. */
    if (sigsetjmp(recovery, 1) == 0) {
      Raise(signal);
      return 3; /* the signal did not come */
    }
  }
  if (argc < 4) return 0;
  const int marker = open(argv[3], O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (marker < 0) return 4;
  close(marker);
  for (;;) pause();
}
