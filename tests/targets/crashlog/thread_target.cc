// Faults in a second thread, with a known value in R12, while the main thread waits for it.
#include <pthread.h>
#include <unistd.h>

namespace {

void* CrashThread(void*) {
  // Gives the main thread time to settle in pthread_join: it keeps running while this thread
  // sits in its fault stop, and must not change memory the crash log shows.
  usleep(200 * 1000);
  asm volatile(
      "movabs $0x5151515151515151, %%r12\n\t"
      "xor %%eax, %%eax\n\t"
      "mov (%%rax), %%rax\n\t"
      :
      :
      : "rax", "r12", "memory");
  return nullptr;
}

}  // namespace

int main() {
  pthread_t thread;
  if (pthread_create(&thread, nullptr, CrashThread, nullptr) != 0) {
    return 1;
  }
  pthread_join(thread, nullptr);
  return 0;
}
