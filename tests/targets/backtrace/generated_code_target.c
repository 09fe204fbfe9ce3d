// Crashes in code it generated, as a JIT does; where the code lies is its first argument:
//   anonymous  an anonymous page placed above every module (above the dynamic loader)
//   memfd      a page of a memfd named "generated"
//   vdso       not generated: the kernel's vdso, given a bad pointer to write the time to
// The code loads from address 0 and returns, so the fault lies in the page itself.
#define _GNU_SOURCE
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

static const unsigned char kCode[] = {
    0x31, 0xc0,  // xor %eax, %eax
    0x8b, 0x00,  // mov (%rax), %eax
    0xc3,        // ret
};

// The end of the highest mapping that is of a file or the vdso.
static unsigned long highest_module_end(void) {
  FILE* maps = fopen("/proc/self/maps", "r");
  if (maps == NULL) return 0;
  unsigned long highest = 0;
  char line[4096];
  while (fgets(line, sizeof(line), maps) != NULL) {
    unsigned long start = 0;
    unsigned long end = 0;
    if (sscanf(line, "%lx-%lx", &start, &end) == 2 &&
        (strchr(line, '/') != NULL || strstr(line, "[vdso]") != NULL) && end > highest) {
      highest = end;
    }
  }
  fclose(maps);
  return highest;
}

static void* anonymous_page(void) {
  const unsigned long above = highest_module_end();
  if (above == 0) return MAP_FAILED;
  void* page = mmap((void*)(above + 0x10000), 4096, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (page == MAP_FAILED) return page;
  memcpy(page, kCode, sizeof(kCode));
  if (mprotect(page, 4096, PROT_READ | PROT_EXEC) != 0) return MAP_FAILED;
  return page;
}

static void* memfd_page(void) {
  const int fd = memfd_create("generated", MFD_CLOEXEC);
  if (fd < 0 || write(fd, kCode, sizeof(kCode)) != (ssize_t)sizeof(kCode) ||
      ftruncate(fd, 4096) != 0) {
    return MAP_FAILED;
  }
  return mmap(NULL, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0);
}

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "anonymous";
  if (strcmp(mode, "vdso") == 0) {
    // The coarse clock is read in the vdso on every clock source.
    return clock_gettime(CLOCK_MONOTONIC_COARSE, (struct timespec*)16) == 0 ? 3 : 4;
  }
  void* page = strcmp(mode, "memfd") == 0 ? memfd_page() : anonymous_page();
  if (page == MAP_FAILED) {
    perror("generated code");
    return 2;
  }
  int (*run)(void);
  memcpy(&run, &page, sizeof(run));
  return run();
}
