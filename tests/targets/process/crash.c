/* Raises the crash named by its argument: segv, ill, fpe, bus, abort, or a SIGTRAP of its own:
   int3 (a breakpoint instruction, then an endless loop, as fatal log messages of some toolkits
   end a program) or raise-trap (raise(SIGTRAP), then the same loop). */
#define _GNU_SOURCE
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static volatile int zero = 0;
static int* volatile unmapped = (int*)16;

static volatile int spin = 1;

/* A target that gets past its trap spins here for ever. */
static void Spin(void) {
  while (spin) {
  }
}

static void Bus(void) {
  /* A page of a file mapping beyond the end of the (empty) file. */
  const int fd = memfd_create("bus", 0);
  if (fd < 0) exit(1);
  volatile char* page = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (page == MAP_FAILED) exit(1);
  page[0] = 1;
}

int main(int argc, char** argv) {
  const char* kind = argc > 1 ? argv[1] : "segv";
  if (strcmp(kind, "segv") == 0) *unmapped = 1;
  if (strcmp(kind, "ill") == 0) __asm__ volatile("ud2");
  if (strcmp(kind, "fpe") == 0) zero = 7 / zero;
  if (strcmp(kind, "bus") == 0) Bus();
  if (strcmp(kind, "abort") == 0) abort();
  if (strcmp(kind, "int3") == 0) {
    __asm__ volatile("int3");
    Spin();
  }
  if (strcmp(kind, "raise-trap") == 0) {
    raise(SIGTRAP);
    Spin();
  }
  return 1;
}
