/*
 * Checks the crash log text against a fake memory reader, from the whole header down to single
 * dump rows. The tests start from a snapshot with one zeroed thread, set registers, maps and
 * readable memory, and run Format, which also checks the returned length. StackDump and
 * MemoryBlocks then cut a section out of the log by its fixed headings. Where a test sets no
 * words, the dump bytes it expects equal the low byte of their address.
 */
#include "process/crash/format_crashlog.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/fake_memory_reader.h"

namespace {

constexpr uint64_t kStack = 0x7FFD00001000;

// The thread has to be added before its registers can be cleared. The tests change threads[0] and
// rely on snapshot.crashed() returning it.
CrashSnapshot EmptySnapshot() {
  CrashSnapshot snapshot;
  snapshot.threads.emplace_back();
  memset(&snapshot.threads[0].registers, 0, sizeof(snapshot.threads[0].registers));
  memset(&snapshot.threads[0].fpRegisters, 0, sizeof(snapshot.threads[0].fpRegisters));
  snapshot.signal = 11;
  return snapshot;
}

std::string Format(const CrashSnapshot& snapshot, MemoryReader* memory) {
  CrashlogBuffer buffer;
  uint64_t length = FormatCrashlog(snapshot, memory, &buffer);
  EXPECT_EQ(length, buffer.length());
  return std::string(buffer.data(), buffer.length());
}

// The text between "Stack dump:\n" and the libraries.
std::string StackDump(const std::string& log) {
  size_t begin = log.find("Stack dump:\n") + strlen("Stack dump:\n");
  return log.substr(begin, log.find("\nUsed Libraries:\n\n") - begin);
}

// The lines of each memory block; a block starts with an empty line.
std::vector<std::vector<std::string>> MemoryBlocks(const std::string& log) {
  std::string rest = log.substr(log.find("\nMemory dumps:") + strlen("\nMemory dumps:"));
  std::vector<std::vector<std::string>> blocks;
  size_t at = 0;
  while (at < rest.size()) {
    size_t end = rest.find('\n', at);
    std::string line = rest.substr(at, end - at);
    // The text after the heading starts with a line feed, so the first line is empty and
    // blocks.back() has a block to add to. A row for unreadable memory still holds a space, so it
    // isn't taken for a new block.
    if (line.empty()) {
      blocks.emplace_back();
    } else {
      blocks.back().push_back(line);
    }
    at = end + 1;
  }
  return blocks;
}

// Addresses are padded to 12 digits, which is enough for those used here; a larger one would be
// cut.
uint64_t RowAddress(const std::string& row) {
  return strtoull(row.substr(0, 12).c_str(), nullptr, 16);
}

TEST(FormatCrashlogTest, HeaderHoldsEveryRegisterInItsPlace) {
  CrashSnapshot snapshot = EmptySnapshot();
  user_regs_struct& r = snapshot.threads[0].registers;
  // The values differ from register to register, so two swapped arguments would show in the text.
  r.rax = 0x1111111111111111;
  r.rbx = 0x2222222222222222;
  r.rcx = 0x3333333333333333;
  r.rdx = 0x4444444444444444;
  r.rsi = 0x5555555555555555;
  r.rdi = 0x6666666666666666;
  r.r8 = 0x7777777777777777;
  r.r9 = 0x8888888888888888;
  r.r10 = 0x9999999999999999;
  r.r11 = 0xAAAAAAAAAAAAAAAA;
  r.r12 = 0xBBBBBBBBBBBBBBBB;
  r.r13 = 0xCCCCCCCCCCCCCCCC;
  r.r14 = 0xDDDDDDDDDDDDDDDD;
  r.r15 = 0xEEEEEEEEEEEEEEEE;
  r.rbp = 0x8;
  r.rsp = 0x10;
  r.rip = 0x7F0012345678;
  // The upper half is set to check that only the low 32 bits reach FLAGS.
  r.eflags = 0xFFFFFFFF00000246;
  uint8_t* st = reinterpret_cast<uint8_t*>(snapshot.threads[0].fpRegisters.st_space);
  uint8_t* xmm = reinterpret_cast<uint8_t*>(snapshot.threads[0].fpRegisters.xmm_space);
  for (int i = 0; i < 8; ++i) {
    uint64_t significand = 0xC000000000000000 + i;
    uint16_t exponent = 0x4000 + i;
    memset(st + size_t{16} * i, 0xEE, 16);  // the slot's padding must not show
    memcpy(st + size_t{16} * i, &significand, 8);
    memcpy(st + size_t{16} * i + 8, &exponent, 2);
  }
  for (int i = 0; i < 16; ++i) {
    // The halves differ, so the text shows whether the upper one comes first.
    uint64_t lower = 0x1000 + i;
    uint64_t upper = 0xAB00 + i;
    memcpy(xmm + size_t{16} * i, &lower, 8);
    memcpy(xmm + size_t{16} * i + 8, &upper, 8);
  }
  snapshot.threads[0].fpRegisters.swd = 0x3800;
  snapshot.threads[0].fpRegisters.cwd = 0x037F;
  snapshot.executablePath = "/opt/target/bin";
  FakeMemoryReader memory;

  const std::string header =
      "QUARN-CRASHLOG V1 launcher Linux-x86_64\r\n"
      "/opt/target/bin got signal 11 at address 7F0012345678\n"
      "\n"
      "Registers:\n"
      "RAX=1111111111111111   RBX=2222222222222222   RCX=3333333333333333\n"
      "RDX=4444444444444444   RSI=5555555555555555   RDI=6666666666666666\n"
      " R8=7777777777777777    R9=8888888888888888   R10=9999999999999999\n"
      "R11=AAAAAAAAAAAAAAAA   R12=BBBBBBBBBBBBBBBB   R13=CCCCCCCCCCCCCCCC\n"
      "R14=DDDDDDDDDDDDDDDD   R15=EEEEEEEEEEEEEEEE   RBP=0000000000000008\n"
      "RSP=0000000000000010   RIP=00007F0012345678 FLAGS=00000246\n"
      "FPU stack:\n"
      "st(0)=4000C000000000000000 st(1)=4001C000000000000001 st(2)=4002C000000000000002\n"
      "st(3)=4003C000000000000003 st(4)=4004C000000000000004 st(5)=4005C000000000000005\n"
      "st(6)=4006C000000000000006 st(7)=4007C000000000000007 SW=3800 CW=037F\n"
      " XMM0=000000000000AB000000000000001000  XMM1=000000000000AB010000000000001001\n"
      " XMM2=000000000000AB020000000000001002  XMM3=000000000000AB030000000000001003\n"
      " XMM4=000000000000AB040000000000001004  XMM5=000000000000AB050000000000001005\n"
      " XMM6=000000000000AB060000000000001006  XMM7=000000000000AB070000000000001007\n"
      " XMM8=000000000000AB080000000000001008  XMM9=000000000000AB090000000000001009\n"
      "XMM10=000000000000AB0A000000000000100A XMM11=000000000000AB0B000000000000100B\n"
      "XMM12=000000000000AB0C000000000000100C XMM13=000000000000AB0D000000000000100D\n"
      "XMM14=000000000000AB0E000000000000100E XMM15=000000000000AB0F000000000000100F\n"
      "\n"
      "Stack dump:\n";
  // Nothing is readable: the stack dump is one line holding a space, and there are no blocks.
  EXPECT_EQ(Format(snapshot, &memory),
            header + " \n" + "\nUsed Libraries:\n\n" + "\nMemory dumps:");
}

// An empty executablePath falls back to the name quarn, and a zero address still gets 12 digits.
TEST(FormatCrashlogTest, UnknownProgramAndZeroRegisters) {
  CrashSnapshot snapshot = EmptySnapshot();
  snapshot.signal = 6;
  FakeMemoryReader memory;
  std::string log = Format(snapshot, &memory);
  EXPECT_EQ(log.substr(0, log.find("Registers:")),
            "QUARN-CRASHLOG V1 launcher Linux-x86_64\r\n"
            "quarn got signal 6 at address 000000000000\n\n");
  EXPECT_EQ(StackDump(log), " \n");
}

TEST(FormatCrashlogTest, StackDumpMarksTheFrameChainAndEndsAtUnreadableWord) {
  CrashSnapshot snapshot = EmptySnapshot();
  snapshot.threads[0].registers.rsp = kStack + 6;  // rows start at the multiple of 4 below
  // The chain starts at the word at +0xC, which holds the address of +0x1C, which holds that of
  // +0x24, so each of the three rows has one mark.
  snapshot.threads[0].registers.rbp = kStack + 0xC;
  FakeMemoryReader memory;
  // 40 bytes from +4 end at +0x2C: the word at +0x24 just fits, and the one at +0x2C is
  // unreadable.
  memory.map(kStack + 4, 40);  // the second word of the third row is out of reach
  // Memory holds the lowest byte first, so the character column reads HGFEDCBA.
  memory.setWord(kStack + 0x04, 0x4142434445464748);
  memory.setWord(kStack + 0x0C, kStack + 0x1C);
  memory.setWord(kStack + 0x14, 0x3938373635343332);
  memory.setWord(kStack + 0x1C, kStack + 0x24);
  memory.setWord(kStack + 0x24, 0);
  EXPECT_EQ(StackDump(Format(snapshot, &memory)),
            "7FFD00001004  4142434445464748 >00007FFD0000101C  HGFEDCBA........\n"
            "7FFD00001014  3938373635343332 >00007FFD00001024  23456789$.......\n"
            "7FFD00001024 >0000000000000000           \n ........\n");
}

TEST(FormatCrashlogTest, StackDumpStopsAfter512Rows) {
  CrashSnapshot snapshot = EmptySnapshot();
  snapshot.threads[0].registers.rsp = kStack;
  FakeMemoryReader memory;
  // More than the 8192 bytes that 512 rows cover, so the row limit ends the dump and not
  // unreadable memory.
  memory.map(kStack, 9000);
  std::string dump = StackDump(Format(snapshot, &memory));
  std::vector<std::string> rows;
  for (size_t at = 0, end; at < dump.size(); at = end + 1) {
    end = dump.find('\n', at);
    rows.push_back(dump.substr(at, end - at));
  }
  ASSERT_EQ(rows.size(), 512u);
  EXPECT_EQ(RowAddress(rows.back()), kStack + uint64_t{511} * 16);
  // A full row: address, two marked words, character column.
  EXPECT_EQ(rows.back().size(), 12u + 2 + 16 + 2 + 16 + 2 + 16);
}

// Code, data, merged data and stack values, from registers and from stack words.
class MemoryDumpTest : public ::testing::Test {
 protected:
  static constexpr uint64_t kCode = 0x400000;
  static constexpr uint64_t kHeap = 0x10000000;

  void SetUp() override {
    snapshot = EmptySnapshot();
    snapshot.maps =
        "00400000-00401000 r-xp 00000000 08:01 123 /usr/bin/target\n"
        "10000000-10010000 rw-p 00000000 00:00 0 [heap]\n";
    memory.map(kCode, 0x1000);
    memory.map(kHeap, 0x10000);
    memory.map(kStack, 32);
    snapshot.threads[0].registers.rsp = kStack;
  }

  CrashSnapshot snapshot;
  FakeMemoryReader memory;
};

TEST_F(MemoryDumpTest, CodeDataAndMergedNeighbours) {
  user_regs_struct& r = snapshot.threads[0].registers;
  r.rip = kCode + 0x800;   // code: 16 bytes each side
  r.rax = kHeap + 0x800;   // data: 1024 each side
  r.rbx = kHeap + 0x4000;  // two values 8 bytes apart merge
  r.rcx = kHeap + 0x4008;
  r.rdx = kStack + 8;                      // readable, but the stack dump shows it
  r.rsi = 1;                               // unreadable small integer
  r.rdi = 0x0123456789ABCDEF;              // unreadable
  memory.setWord(kStack, kHeap + 0x8000);  // a stack word gets its block too
  memory.setWord(kStack + 8, kStack + 16);
  memory.setWord(kStack + 16, 0);
  // 8192 is the first distance from rsp that addDumpRange doesn't skip, so only the failed read
  // keeps this value from getting a block.
  memory.setWord(kStack + 24, kStack + 8192);  // just past the dumped stack: unmapped
  std::vector<std::vector<std::string>> blocks = MemoryBlocks(Format(snapshot, &memory));

  struct Expected {
    uint64_t start;
    size_t rows;
  };
  // The ranges 0x10003C00 to 0x10004400 and 0x10003C08 to 0x10004408 join into one of 128 and a
  // half rows, hence 129.
  const Expected expected[] = {
      {kCode + 0x7F0, 2},
      {kHeap + 0x400, 128},
      {kHeap + 0x3C00, 129},  // 2056 bytes; the last row reaches past the range
      {kHeap + 0x7C00, 128},
  };
  // An ASSERT rather than an EXPECT, so that the loop can't index past the end of expected.
  ASSERT_EQ(blocks.size(), 4u);
  for (size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(blocks[i].size(), expected[i].rows);
    for (size_t row = 0; row < blocks[i].size(); ++row) {
      ASSERT_EQ(RowAddress(blocks[i][row]), expected[i].start + 16 * row);
    }
  }
  EXPECT_EQ(blocks[0][0],
            "0000004007F0  F0 F1 F2 F3  F4 F5 F6 F7  F8 F9 FA FB  FC FD FE FF   ................");
  // Row 4 starts 0x40 bytes into the block, where the low address bytes are printable and the
  // character column can be checked.
  EXPECT_EQ(blocks[1][4],
            "000010000440  40 41 42 43  44 45 46 47  48 49 4A 4B  4C 4D 4E 4F   @ABCDEFGHIJKLMNO");
}

TEST_F(MemoryDumpTest, UnreadableStartMovesToNextPage) {
  memory.map(0x20000000, 0x4000);
  memory.map(0x30000010, 0x4000);
  memory.map(0x40000000, 0x408);
  snapshot.maps += "50000010-50000ff0 r-xp 00000000 08:01 124 /usr/lib/code.so\n";
  memory.map(0x50000010, 0xFE0);
  user_regs_struct& r = snapshot.threads[0].registers;
  r.rax = 0x20000100;  // from 0x1FFFFD00: dumped from 0x20000000
  r.rbx = 0x30000100;  // 0x30000000 is unreadable too: a row holding a space
  r.rcx = 0x40000100;  // the region ends 8 bytes into the row at 0x40000400
  r.rdx = 0x50000018;  // code block whose next page lies past its end: no rows
  std::vector<std::vector<std::string>> blocks = MemoryBlocks(Format(snapshot, &memory));

  ASSERT_EQ(blocks.size(), 4u);
  // From 0x20000000 to the range's end at 0x20000500 there are 0x500 bytes, or 80 rows.
  ASSERT_EQ(blocks[0].size(), 80u);
  EXPECT_EQ(RowAddress(blocks[0][0]), 0x20000000u);
  // The block stops after the failed read at 0x30000000, although memory is mapped from 0x30000010
  // on.
  EXPECT_EQ(blocks[1], std::vector<std::string>{" "});
  // 64 full rows lead up to 0x40000400. There the first group's 8-byte read ends exactly with the
  // region, while the second's, from 0x40000404, runs past it, so the row shows only 4 bytes.
  ASSERT_EQ(blocks[2].size(), 65u + 3);  // the last row's three missing groups end lines
  EXPECT_EQ(RowAddress(blocks[2][0]), 0x40000000u);
  const std::string last = "000040000400  00 01 02 03  ";
  EXPECT_EQ(blocks[2][64], last + std::string(13, ' '));
  EXPECT_EQ(blocks[2][65], std::string(13, ' '));
  EXPECT_EQ(blocks[2][66], std::string(13, ' '));
  EXPECT_EQ(blocks[2][67], " ....");
  // The range runs from 0x50000008 to 0x50000028. Its start is unreadable and the next page is
  // 0x50001000, so only the empty line is written.
  EXPECT_TRUE(blocks[3].empty());
}

TEST_F(MemoryDumpTest, UsedLibrariesListsPiecesThatNameAPath) {
  // Holds no slash itself, so the text after it decides which pieces are listed.
  const std::string prefix = "7f1000000000-7f1000002000 r--p 00000000 08:02 99 ";
  // Longer than 511 characters: only the pieces holding a '/' are listed.
  std::string slashFirst = prefix + "/" + std::string(600, 'a') + "\n";
  // The prefix has 49 characters, which puts the slash at index 649, in the second piece; the
  // first 511 characters are left out.
  std::string slashLast = prefix + std::string(600, 'b') + "/x.so\n";
  snapshot.maps += slashFirst + slashLast;
  snapshot.maps += "7ffd00000000-7ffd00021000 rw-p 00000000 00:00 0 [stack]\n";
  std::string log = Format(snapshot, &memory);
  size_t begin = log.find("\nUsed Libraries:\n\n") + strlen("\nUsed Libraries:\n\n");
  // The first line's listed piece was cut before its line feed, so the rest of the second line
  // follows it directly. The [heap] and [stack] lines hold no slash and don't appear.
  EXPECT_EQ(log.substr(begin, log.find("\nMemory dumps:") - begin),
            "00400000-00401000 r-xp 00000000 08:01 123 /usr/bin/target\n" +
                slashFirst.substr(0, 511) + slashLast.substr(511));
}

}  // namespace
