/*
 * Runs small programs to their crash, writes the crash log of the stopped process, and checks the
 * text against registers and memory read straight from that process. CrashlogOfTarget holds the
 * target and its log: start must succeed first, and as the target stays stopped, later register
 * reads and a second log see the same state. The ptrace calls work only on the thread that traces
 * the target. Expected addresses are computed from live registers, since they can differ from run
 * to run.
 */
#include "process/crash/write_crashlog.h"

#include <sys/ptrace.h>
#include <sys/user.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "process/crash/proc_mem_reader.h"
#include "process/crash/ptrace_memory_reader.h"
#include "tests/support/crashed_target.h"
#include "tests/support/target_path.h"
#include "tests/targets/crashlog/known_registers.h"

namespace {

// Upper-case digits, padded with zeros to at least width; a larger value is not cut. The tests use
// 12 for addresses and 16 for whole registers.
std::string Hex(uint64_t value, int width) {
  char text[32];
  snprintf(text, sizeof(text), "%0*lX", width, value);
  return text;
}

// Splits at the newline only, so a carriage return stays in its line. A blank line becomes an
// empty string, by which the tests find the end of a section or block.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

user_regs_struct Registers(pid_t pid) {
  user_regs_struct regs{};
  EXPECT_EQ(ptrace(PTRACE_GETREGS, pid, nullptr, &regs), 0);
  return regs;
}

// Starts name, runs it to its crash signal, and writes its crash log with block reads.
class CrashlogOfTarget {
 public:
  bool start(const char* name) {
    if (!target.start(TargetPath(name))) {
      return false;
    }
    CrashlogBuffer buffer;
    if (WriteCrashlog(target.tid(), &buffer, target.signal()) != buffer.length()) {
      return false;
    }
    log.assign(buffer.data(), buffer.length());
    return true;
  }

  // The same crash written again, peeking word by word.
  std::string peekedLog() {
    PtraceMemoryReader memory(target.tid());
    return target.crashlog(&memory);
  }

  CrashedTarget target;
  std::string log;
};

TEST(WriteCrashlogTest, KnownRegisterValuesAppearInTheirPlaces) {
  CrashlogOfTarget crash;
  ASSERT_TRUE(crash.start("crashlog_registers_target"));
  ASSERT_EQ(crash.target.signal(), SIGSEGV);
  user_regs_struct regs = Registers(crash.target.tid());
  char exe[PATH_MAX];
  ASSERT_NE(realpath(TargetPath("crashlog_registers_target").c_str(), exe), nullptr);

  std::vector<std::string> lines = Lines(crash.log);
  ASSERT_GT(lines.size(), 24u);
  EXPECT_EQ(lines[0], "QUARN-CRASHLOG V1 launcher Linux-x86_64\r");
  EXPECT_EQ(lines[1], std::string(exe) + " got signal 11 at address " + Hex(regs.rip, 12));
  EXPECT_EQ(lines[4], "RAX=1111111111111111   RBX=2222222222222222   RCX=3333333333333333");
  EXPECT_EQ(lines[5], "RDX=4444444444444444   RSI=5555555555555555   RDI=6666666666666666");
  EXPECT_EQ(lines[6], " R8=7777777777777777    R9=8888888888888888   R10=9999999999999999");
  EXPECT_EQ(lines[7], "R11=AAAAAAAAAAAAAAAA   R12=BBBBBBBBBBBBBBBB   R13=CCCCCCCCCCCCCCCC");
  EXPECT_EQ(lines[8],
            "R14=DDDDDDDDDDDDDDDD   R15=" + Hex(regs.r15, 16) + "   RBP=" + Hex(regs.rbp, 16));
  // 43 is two 4-character names with 16 digits each and the 3 spaces between; the rest of the line
  // is not compared.
  EXPECT_EQ(lines[9].substr(0, 43), "RSP=" + Hex(regs.rsp, 16) + "   RIP=" + Hex(regs.rip, 16));
  EXPECT_EQ(lines[11],
            "st(0)=3FF08877665544332210 st(1)=3FF18877665544332211 "
            "st(2)=3FF28877665544332212");
  EXPECT_EQ(lines[12],
            "st(3)=3FF38877665544332213 st(4)=3FF48877665544332214 "
            "st(5)=3FF58877665544332215");
  EXPECT_EQ(lines[13].substr(0, 54), "st(6)=3FF68877665544332216 st(7)=3FF78877665544332217 ");
  EXPECT_EQ(lines[13].substr(lines[13].size() - 8), " CW=0C7F");
  EXPECT_EQ(lines[14],
            " XMM0=F0E0D0C0B0A090000102030405060700  XMM1=F0E0D0C0B0A090010102030405060701");
  for (int i = 2; i < 16; i += 2) {
    SCOPED_TRACE(i);
    char expected[128];
    snprintf(expected, sizeof(expected), "%sXMM%d=%016lX%016lX %sXMM%d=%016lX%016lX",
             i < 10 ? " " : "", i, KnownXmmUpper(i), KnownXmmLower(i), i < 9 ? " " : "", i + 1,
             KnownXmmUpper(i + 1), KnownXmmLower(i + 1));
    EXPECT_EQ(lines[14 + i / 2], expected);
  }
  EXPECT_EQ(lines[23], "Stack dump:");

  // The frame chain: the first '>' word lies at RBP, each further one where the last pointed.
  uint64_t frame = regs.rbp;
  int marked = 0;
  size_t line = 24;
  for (; !lines[line].empty(); ++line) {
    if (lines[line] == " ") {  // the top of the stack came first
      ASSERT_TRUE(lines[line + 1].empty());
      continue;
    }
    // The address, then two words each led by a blank and a marker, then 16 characters more: the
    // markers stand at 13 and 31, the digits start at 14 and 32.
    ASSERT_EQ(lines[line].size(), 12u + 2 + 16 + 2 + 16 + 2 + 16);
    uint64_t row = strtoull(lines[line].substr(0, 12).c_str(), nullptr, 16);
    for (int w = 0; w < 2; ++w) {
      char marker = lines[line][13 + 18 * w];
      uint64_t word = strtoull(lines[line].substr(14 + 18 * w, 16).c_str(), nullptr, 16);
      // A marker must stand at the expected frame and nowhere else. With frame at 0x7010, the
      // first word of row 0x7010 is marked; if that word holds 0x7048, the next marker is due in
      // row 0x7040 at w = 1.
      EXPECT_EQ(marker, row + uint64_t{8} * w == frame ? '>' : ' ');
      if (marker == '>') {
        frame = word;
        ++marked;
      }
    }
  }
  EXPECT_GE(marked, 3);  // this function, Level2, Level1

  ASSERT_EQ(lines[++line], "Used Libraries:");
  ASSERT_EQ(lines[++line], "");
  bool namesTarget = false;
  for (++line; !lines[line].empty(); ++line) {
    EXPECT_NE(lines[line].find('/'), std::string::npos) << lines[line];
    namesTarget |= lines[line].find(exe) != std::string::npos;
  }
  EXPECT_TRUE(namesTarget);
  ASSERT_EQ(lines[++line], "Memory dumps:");

  // Code gets 32 bytes: the faulting load and the ud2 after it open the second row.
  size_t code = crash.log.find("\n\n" + Hex(regs.rip - 16, 12) + "  ");
  ASSERT_NE(code, std::string::npos);
  // The + 2 skips the two newlines of the match, so row 0 is the block's first, 16 bytes below
  // RIP, and RIP opens row 1.
  std::vector<std::string> codeRows = Lines(crash.log.substr(code + 2));
  EXPECT_EQ(codeRows[1].substr(0, 29), Hex(regs.rip, 12) + "  48 8B 00 0F  0B");
  EXPECT_EQ(codeRows[2], "");
  // Data gets 2048 bytes: 128 rows, R15's own row in the middle.
  size_t data = crash.log.find("\n\n" + Hex(regs.r15 - 1024, 12) + "  ");
  ASSERT_NE(data, std::string::npos);
  std::vector<std::string> dataRows = Lines(crash.log.substr(data + 2));
  ASSERT_GT(dataRows.size(), 128u);
  EXPECT_EQ(dataRows[64], Hex(regs.r15, 12) +
                              "  4F 50 51 52  53 54 55 56  57 58 59 5A  41 42 43 44   "
                              "OPQRSTUVWXYZABCD");
  EXPECT_EQ(dataRows[128], "");
}

TEST(WriteCrashlogTest, BlockReadsWriteTheSameTextAsWordReads) {
  const char* targets[] = {"crashlog_registers_target", "crashlog_heap_pointers_target",
                           "crashlog_mappings_target", "crashlog_thread_target"};
  for (const char* name : targets) {
    SCOPED_TRACE(name);
    CrashlogOfTarget crash;
    ASSERT_TRUE(crash.start(name));
    std::string peeked = crash.peekedLog();
    EXPECT_EQ(crash.log.size(), peeked.size());
    // Compared as a bool, so that a mismatch does not print two whole logs.
    EXPECT_TRUE(crash.log == peeked);
  }
}

TEST(WriteCrashlogTest, ACrashInASecondThreadShowsThatThread) {
  CrashlogOfTarget crash;
  ASSERT_TRUE(crash.start("crashlog_thread_target"));
  ASSERT_NE(crash.target.tid(), crash.target.pid());
  ASSERT_EQ(crash.target.signal(), SIGSEGV);
  user_regs_struct regs = Registers(crash.target.tid());
  std::vector<std::string> lines = Lines(crash.log);
  ASSERT_GT(lines.size(), 24u);
  EXPECT_EQ(lines[7].substr(23, 20), "R12=5151515151515151");
  EXPECT_EQ(lines[9].substr(0, 43), "RSP=" + Hex(regs.rsp, 16) + "   RIP=" + Hex(regs.rip, 16));
  // The dump starts at RSP rounded down to a multiple of 4: an RSP ending in 6 gives a row ending
  // in 4.
  EXPECT_EQ(lines[24].substr(0, 12), Hex(regs.rsp & ~uint64_t{3}, 12));
}

TEST(WriteCrashlogTest, AThousandStackPointersGiveAThousandBlocks) {
  CrashlogOfTarget crash;
  ASSERT_TRUE(crash.start("crashlog_heap_pointers_target"));
  size_t blocks = 0;
  // Each blank line after the heading is counted as the start of a block; at + 1 moves past the
  // one just counted.
  for (size_t at = crash.log.find("\nMemory dumps:");
       (at = crash.log.find("\n\n", at + 1)) != std::string::npos;) {
    ++blocks;
  }
  EXPECT_GE(blocks, 1000u);
}

TEST(WriteCrashlogTest, EdgesOfInaccessibleAndUnmappedPages) {
  CrashlogOfTarget crash;
  ASSERT_TRUE(crash.start("crashlog_mappings_target"));
  // R12 holds the start of the four pages under test: page 1 is PROT_NONE, page 2 is the hole, and
  // page 3 is mapped again.
  uint64_t base = Registers(crash.target.tid()).r12;
  constexpr uint64_t kPage = 4096;

  // The page reader answers as peeking does at every byte offset around the pages' edges.
  ProcMemReader pages(crash.target.tid());
  PtraceMemoryReader peeks(crash.target.tid());
  // Besides the low end: the vsyscall page, a word that would run past the top of the address
  // space (7 bytes fit, the eighth does not), and a non-canonical address.
  std::vector<uint64_t> addresses = {0, 1, 0xFFFFFFFFFF600000, 0xFFFFFFFFFFFFFFF9,
                                     0x0123456789ABCDEF};
  for (uint64_t address = base - 64; address < base + 4 * kPage + 64; ++address) {
    addresses.push_back(address);
  }
  for (uint64_t address : addresses) {
    // Both start at 0, so that after a failed read too the comparison shows whether the readers
    // left the same value.
    uint64_t fromPages = 0;
    uint64_t fromPeeks = 0;
    bool pageReadable = pages.readWord(address, &fromPages);
    ASSERT_EQ(pageReadable, peeks.readWord(address, &fromPeeks)) << std::hex << address;
    ASSERT_EQ(fromPages, fromPeeks) << std::hex << address;
  }
  uint64_t word;
  EXPECT_TRUE(pages.readWord(base + kPage + 8, &word));       // PROT_NONE
  EXPECT_FALSE(pages.readWord(base + 2 * kPage - 4, &word));  // runs into the hole
  EXPECT_TRUE(pages.readWord(base + 3 * kPage, &word));

  // R14's block ends in the row that runs into the hole; R15's starts above it.
  EXPECT_NE(crash.log.find("\n" + Hex(base + 2 * kPage - 8, 12) + "  " +
                           Hex(static_cast<uint8_t>((2 * kPage - 8) * 7), 2)),
            std::string::npos);
  EXPECT_NE(crash.log.find(std::string(13, ' ') + "\n" + std::string(13, ' ') + "\n" +
                           std::string(13, ' ') + "\n ....\n"),
            std::string::npos);
  // The blank line before the address shows that this row opens its block, with no rows for the
  // hole.
  EXPECT_NE(crash.log.find("\n\n" + Hex(base + 3 * kPage, 12) + "  "), std::string::npos);
}

}  // namespace
