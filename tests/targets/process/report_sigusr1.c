/* Creates the file given as its first argument when ready, and the file given as its second
   when a SIGUSR1 has arrived; then sleeps on. */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

static volatile sig_atomic_t received = 0;

static void OnUsr1(int signal) {
  (void)signal;
  received = 1;
}

static int Touch(const char* path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  close(fd);
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 3) return 1;
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, NULL);
  signal(SIGUSR1, OnUsr1);
  if (!Touch(argv[1])) return 1;
  sigset_t none;
  sigemptyset(&none);
  while (!received) sigsuspend(&none);
  if (!Touch(argv[2])) return 1;
  for (;;) pause();
}
