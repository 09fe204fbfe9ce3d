/* Sleeps for the seconds given as its argument (default 60); SIGTERM ends it. */
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
  unsigned left = argc > 1 ? (unsigned)atoi(argv[1]) : 60;
  while (left > 0) left = sleep(left);
  return 0;
}
