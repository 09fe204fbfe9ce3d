// Makes itself not dumpable, as programs that hold secrets do, unless its first argument is
// "dumpable", then crashes on a null pointer a moment after its start.
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2 || strcmp(argv[1], "dumpable") != 0) prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  usleep(200 * 1000);
  *(volatile int*)0 = 1;
  return 0;
}
