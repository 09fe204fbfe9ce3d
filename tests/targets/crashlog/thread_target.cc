// Faults in a second thread, with a known value in R12, while the main thread waits for it.
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// Whether the main thread sleeps, as it does once it has settled in pthread_join.
bool MainThreadSleeps() {
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/self/task/%d/stat", static_cast<int>(getpid()));
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) return false;
  char text[512] = {0};
  const size_t length = std::fread(text, 1, sizeof(text) - 1, file);
  std::fclose(file);
  const char* nameEnd = std::strrchr(text, ')');
  return length > 0 && nameEnd != nullptr && nameEnd[1] == ' ' && nameEnd[2] == 'S';
}

void* CrashThread(void*) {
  // The main thread keeps running while this thread sits in its fault stop and must not
  // change memory the crash log shows: fault only once it waits in pthread_join (bounded).
  for (int waited = 0; waited < 5000 && !MainThreadSleeps(); ++waited) usleep(1000);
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
