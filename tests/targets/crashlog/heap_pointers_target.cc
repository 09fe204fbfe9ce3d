// Faults with a thousand distinct heap pointers on the top of its stack, each to a block of
// its own, so a crash log dumps a thousand 2 KiB blocks.
#include <cstdlib>
#include <cstring>

int main() {
  constexpr int kPointers = 1000;
  void* pointers[kPointers];
  for (int i = 0; i < kPointers; ++i) {
    pointers[i] = malloc(4096);
    memset(pointers[i], 'a' + i % 26, 4096);
  }
  asm volatile("" : : "r"(pointers) : "memory");
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
  return 0;
}
