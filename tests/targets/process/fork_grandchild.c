/* Forks a child that exits with 5 and waits for it itself; exits with the child's status + 10,
   or 1 when the child could not be collected. */
#include <sys/wait.h>
#include <unistd.h>

int main(void) {
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    usleep(100 * 1000);
    _exit(5);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 1;
  return WEXITSTATUS(status) + 10;
}
