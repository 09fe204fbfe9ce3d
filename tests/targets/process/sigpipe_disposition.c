/* Exits with 0 when SIGPIPE has its default action, 1 when it is ignored, 2 otherwise. */
#include <signal.h>

int main(void) {
  struct sigaction current;
  if (sigaction(SIGPIPE, 0, &current) != 0) return 2;
  if (current.sa_handler == SIG_DFL) return 0;
  return current.sa_handler == SIG_IGN ? 1 : 2;
}
