/* For argv[1] seconds, about 200 times a second, starts a job the way `( job & )` does: a child
   that forks a short-lived grandchild and exits at once, so the grandchild is an orphan. Then
   exits with 7, or, with a second argument "crash", dies of SIGSEGV. */
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? atoi(argv[1]) : 5;
  const time_t until = time(NULL) + seconds;
  while (time(NULL) < until) {
    const pid_t child = fork();
    if (child == 0) {
      if (fork() == 0) _exit(0);
      _exit(0);
    }
    if (child > 0) waitpid(child, NULL, 0);
    usleep(5000);
  }
  if (argc > 2 && strcmp(argv[2], "crash") == 0) raise(SIGSEGV);
  return 7;
}
