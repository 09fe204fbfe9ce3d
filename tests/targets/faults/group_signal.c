/* Sends the signal whose number it is given to its own process group, kill(0, signal), as a
   program does that ends its helpers so, and dies of it with them: a child it forked first waits
   in the same group. Exits with 3 if it outlives the signal. */
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    for (;;) pause();
  }
  kill(0, atoi(argv[1]));
  return 3;
}
