#ifndef ZDV_TESTS_TARGETS_CRASHLOG_KNOWN_REGISTERS_H_
#define ZDV_TESTS_TARGETS_CRASHLOG_KNOWN_REGISTERS_H_

#include <cstdint>

// The register values that crashlog_registers_target loads before it faults. None of the
// general values is a canonical address, so none of them gets a memory block; RAX is the one
// the faulting load goes through.
constexpr uint64_t kKnownGeneral[14] = {
    0x1111111111111111, 0x2222222222222222, 0x3333333333333333, 0x4444444444444444,
    0x5555555555555555, 0x6666666666666666, 0x7777777777777777, 0x8888888888888888,
    0x9999999999999999, 0xAAAAAAAAAAAAAAAA, 0xBBBBBBBBBBBBBBBB, 0xCCCCCCCCCCCCCCCC,
    0xDDDDDDDDDDDDDDDD, 0xEEEEEEEEEEEEEEEE,
};  // RAX RBX RCX RDX RSI RDI R8 R9 R10 R11 R12 R13 R14; R15 points into kKnownData

constexpr uint64_t KnownXmmUpper(int i) { return 0xF0E0D0C0B0A09000 + i; }
constexpr uint64_t KnownXmmLower(int i) { return 0x0102030405060700 + i; }
// st(i): normal extended-precision numbers, so loading them raises nothing.
constexpr uint16_t KnownX87Exponent(int i) { return 0x3FF0 + i; }
constexpr uint64_t KnownX87Significand(int i) { return 0x8877665544332210 + i; }
// Round toward zero, all exceptions masked.
constexpr uint16_t kKnownControlWord = 0x0C7F;

// R15 points to the middle of an 8 KiB data block whose byte i is 'A' + i % 26.
constexpr uint64_t kKnownDataSize = 8192;
constexpr uint64_t kKnownDataOffset = 4096;

#endif  // ZDV_TESTS_TARGETS_CRASHLOG_KNOWN_REGISTERS_H_
