/* Waits for SIGUSR1 in a second thread, the only one that accepts it: creates the file given as
   its first argument when ready and the file given as its second once the signal has arrived;
   then sleeps on. */
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

static volatile sig_atomic_t received = 0;
static const char* readyPath;
static const char* receivedPath;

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

static void* Wait(void* unused) {
  (void)unused;
  if (!Touch(readyPath)) _exit(1);
  sigset_t none;
  sigemptyset(&none);
  while (!received) sigsuspend(&none);
  if (!Touch(receivedPath)) _exit(1);
  return NULL;
}

int main(int argc, char** argv) {
  if (argc < 3) return 1;
  readyPath = argv[1];
  receivedPath = argv[2];
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, NULL);
  signal(SIGUSR1, OnUsr1);
  pthread_t thread;
  if (pthread_create(&thread, NULL, Wait, NULL) != 0) return 1;
  pthread_join(thread, NULL);
  for (;;) pause();
}
