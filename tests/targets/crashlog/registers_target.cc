// Loads known values into the general, x87 and SSE registers and faults, three frames deep
// with frame pointers, so a crash log shows the values and the frame chain.
#include <cstdint>
#include <cstring>

#include "tests/targets/crashlog/known_registers.h"

// Hidden symbols bind within the linked object, so the assembly can address them relative to %rip
// without the GOT.
#define HIDDEN __attribute__((visibility("hidden")))

extern "C" {
// The assembly reads this by byte offset, slot i at 8 * i: RAX at 0, RBX at 8, R14 at 96.
HIDDEN uint64_t crashlogGeneral[14];
// A value fills 10 bytes of its 16-byte slot, 8 of significand and 2 of sign and exponent, which
// is what fldt reads.
HIDDEN uint8_t crashlogX87[8][16];
HIDDEN uint8_t crashlogXmm[16][16];
HIDDEN uint16_t crashlogControlWord;
// Page aligned, so R15, loaded with the address 4096 bytes in, also lies on a page boundary.
alignas(4096) HIDDEN uint8_t crashlogData[kKnownDataSize];
HIDDEN void CrashWithKnownRegisters();
}

// st(0) is loaded last, so the slots come out in order.
asm(R"(
  .text
  .p2align 8
  .type CrashWithKnownRegisters, @function
CrashWithKnownRegisters:
  push %rbp
  mov %rsp, %rbp
  fninit
  fldcw crashlogControlWord(%rip)
  fldt crashlogX87+112(%rip)
  fldt crashlogX87+96(%rip)
  fldt crashlogX87+80(%rip)
  fldt crashlogX87+64(%rip)
  fldt crashlogX87+48(%rip)
  fldt crashlogX87+32(%rip)
  fldt crashlogX87+16(%rip)
  fldt crashlogX87(%rip)
  movdqu crashlogXmm(%rip), %xmm0
  movdqu crashlogXmm+16(%rip), %xmm1
  movdqu crashlogXmm+32(%rip), %xmm2
  movdqu crashlogXmm+48(%rip), %xmm3
  movdqu crashlogXmm+64(%rip), %xmm4
  movdqu crashlogXmm+80(%rip), %xmm5
  movdqu crashlogXmm+96(%rip), %xmm6
  movdqu crashlogXmm+112(%rip), %xmm7
  movdqu crashlogXmm+128(%rip), %xmm8
  movdqu crashlogXmm+144(%rip), %xmm9
  movdqu crashlogXmm+160(%rip), %xmm10
  movdqu crashlogXmm+176(%rip), %xmm11
  movdqu crashlogXmm+192(%rip), %xmm12
  movdqu crashlogXmm+208(%rip), %xmm13
  movdqu crashlogXmm+224(%rip), %xmm14
  movdqu crashlogXmm+240(%rip), %xmm15
  lea crashlogData+4096(%rip), %r15
  mov crashlogGeneral+8(%rip), %rbx
  mov crashlogGeneral+16(%rip), %rcx
  mov crashlogGeneral+24(%rip), %rdx
  mov crashlogGeneral+32(%rip), %rsi
  mov crashlogGeneral+40(%rip), %rdi
  mov crashlogGeneral+48(%rip), %r8
  mov crashlogGeneral+56(%rip), %r9
  mov crashlogGeneral+64(%rip), %r10
  mov crashlogGeneral+72(%rip), %r11
  mov crashlogGeneral+80(%rip), %r12
  mov crashlogGeneral+88(%rip), %r13
  mov crashlogGeneral+96(%rip), %r14
  mov crashlogGeneral(%rip), %rax
  mov (%rax), %rax
  ud2
  .size CrashWithKnownRegisters, .-CrashWithKnownRegisters
  .p2align 8
)");

namespace {

__attribute__((noinline)) void Level2() { CrashWithKnownRegisters(); }
__attribute__((noinline)) void Level1() { Level2(); }

}  // namespace

int main() {
  memcpy(crashlogGeneral, kKnownGeneral, sizeof(crashlogGeneral));
  for (int i = 0; i < 8; ++i) {
    // For i = 1 this gives 0x8877665544332211 with exponent 0x3FF1; the top significand bit is
    // set, as a normal number needs.
    uint64_t significand = KnownX87Significand(i);
    uint16_t exponent = KnownX87Exponent(i);
    memcpy(crashlogX87[i], &significand, 8);
    memcpy(crashlogX87[i] + 8, &exponent, 2);
  }
  for (int i = 0; i < 16; ++i) {
    uint64_t lower = KnownXmmLower(i);
    uint64_t upper = KnownXmmUpper(i);
    // Little endian, so the lower half comes first in memory.
    memcpy(crashlogXmm[i], &lower, 8);
    memcpy(crashlogXmm[i] + 8, &upper, 8);
  }
  crashlogControlWord = kKnownControlWord;
  for (uint64_t i = 0; i < kKnownDataSize; ++i) {
    // The byte at R15 is 'O': 4096 = 157 * 26 + 14, and 'A' + 14 is 'O'.
    crashlogData[i] = static_cast<uint8_t>('A' + i % 26);
  }
  // The tables must be filled by now, because the assembly loads every register from them before
  // it faults.
  Level1();
  return 0;
}
