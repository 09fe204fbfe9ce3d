/* Forks a child that sleeps for the seconds given (default 60) and exits at once without
   waiting for it, leaving the child to whoever adopts orphans. */
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
  unsigned seconds = argc > 1 ? (unsigned)atoi(argv[1]) : 60;
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    while (seconds > 0) seconds = sleep(seconds);
    _exit(0);
  }
  return 3;
}
