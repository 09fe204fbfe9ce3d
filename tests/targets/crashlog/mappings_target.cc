// Faults with registers pointing around the edges of readable, inaccessible and unmapped
// pages: R12 = the start of four pages; page 1 is PROT_NONE (still readable when traced),
// page 2 is a hole, pages 0 and 3 are readable. R13 is inside page 1, R14 8 bytes below the
// hole, R15 8 bytes above it.
#include <sys/mman.h>

#include <cstdint>
#include <cstring>

int main() {
  constexpr uint64_t kPage = 4096;
  void* mapped =
      mmap(nullptr, 4 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    return 1;
  }
  char* base = static_cast<char*>(mapped);
  for (uint64_t i = 0; i < 4 * kPage; ++i) {
    base[i] = static_cast<char>(i * 7);
  }
  if (mprotect(base + kPage, kPage, PROT_NONE) != 0 || munmap(base + 2 * kPage, kPage) != 0) {
    return 1;
  }
  asm volatile(
      "mov %0, %%r12\n\t"
      "lea 4196(%0), %%r13\n\t"
      "lea 8184(%0), %%r14\n\t"
      "lea 12296(%0), %%r15\n\t"
      "xor %%eax, %%eax\n\t"
      "mov (%%rax), %%rax\n\t"
      :
      : "r"(base)
      : "rax", "r12", "r13", "r14", "r15", "memory");
  return 0;
}
