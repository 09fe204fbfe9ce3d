/* Handles SIGTERM by exiting with status 3. */
#include <signal.h>
#include <unistd.h>

static void OnTerm(int signal) {
  (void)signal;
  _exit(3);
}

int main(void) {
  signal(SIGTERM, OnTerm);
  for (;;) pause();
}
