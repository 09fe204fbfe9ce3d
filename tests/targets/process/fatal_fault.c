/* Dereferences a null pointer in a second thread, with 0x5151515151515151 in R12, while the main
   thread waits for it, set up as its argument names so that the kernel ends it with SIGSEGV's
   default action although it may have a handler:
     reraise    a handler restores the default action and raises the signal again
     return     a handler restores the default action and returns, so the fault repeats
     resethand  a one-shot handler (SA_RESETHAND) returns, so the fault repeats
     blocked    a handler is installed, but the thread blocks the signal
     ignored    the signal is ignored */
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <string.h>

static void RestoreAndRaise(int signal) {
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = SIG_DFL;
  sigaction(signal, &action, NULL);
  raise(signal);
}

static void RestoreAndReturn(int signal) {
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = SIG_DFL;
  sigaction(signal, &action, NULL);
}

static void Return(int signal) { (void)signal; }

static void* Fault(void* unused) {
  (void)unused;
  __asm__ volatile(
      "movabs $0x5151515151515151, %%r12\n\t"
      "xor %%eax, %%eax\n\t"
      "mov (%%rax), %%rax\n\t"
      :
      :
      : "rax", "r12", "memory");
  return NULL;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  sigemptyset(&action.sa_mask);
  const char* way = argv[1];
  if (strcmp(way, "reraise") == 0) {
    action.sa_handler = RestoreAndRaise;
  } else if (strcmp(way, "return") == 0) {
    action.sa_handler = RestoreAndReturn;
  } else if (strcmp(way, "resethand") == 0) {
    action.sa_handler = Return;
    action.sa_flags = SA_RESETHAND;
  } else if (strcmp(way, "blocked") == 0) {
    action.sa_handler = Return;
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGSEGV);
    /* The new thread inherits the mask. */
    if (pthread_sigmask(SIG_BLOCK, &blocked, NULL) != 0) return 2;
  } else if (strcmp(way, "ignored") == 0) {
    action.sa_handler = SIG_IGN;
  } else {
    return 2;
  }
  if (sigaction(SIGSEGV, &action, NULL) != 0) return 2;
  pthread_t thread;
  if (pthread_create(&thread, NULL, Fault, NULL) != 0) return 2;
  pthread_join(thread, NULL);
  return 1;
}
