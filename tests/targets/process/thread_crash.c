/* Dereferences a null pointer in a second thread while the main thread waits for it. */
#include <pthread.h>
#include <stddef.h>

static void* Crash(void* unused) {
  (void)unused;
  *(volatile int*)NULL = 1;
  return NULL;
}

int main(void) {
  pthread_t thread;
  if (pthread_create(&thread, NULL, Crash, NULL) != 0) return 1;
  pthread_join(thread, NULL);
  return 0;
}
