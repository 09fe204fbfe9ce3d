#include "process/crash/write_backtrace.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "process/crash/crash_snapshot.h"

namespace {

// This process's own memory, read without faulting where nothing is mapped.
class OwnMemory : public MemoryReader {
 public:
  bool readWord(uint64_t address, uint64_t* word) override {
    iovec local{word, sizeof(*word)};
    iovec remote{reinterpret_cast<void*>(address), sizeof(*word)};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) ==
           static_cast<ssize_t>(sizeof(*word));
  }
};

std::string SelfMaps() {
  std::ifstream file("/proc/self/maps");
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

ThreadSnapshot Thread(pid_t tid, const char* name, bool stopped) {
  ThreadSnapshot thread;
  thread.tid = tid;
  thread.name = name;
  thread.stopped = stopped;
  memset(&thread.registers, 0, sizeof(thread.registers));
  memset(&thread.fpRegisters, 0, sizeof(thread.fpRegisters));
  return thread;
}

// A snapshot built in memory as the reader would build it of a SIGSEGV at address 0x10: this
// process as the target, the calling thread as the crashed one with its registers as they are
// here, so that this function is its first frame; one more thread that could not be stopped,
// and two beyond the limit.
__attribute__((noinline)) CrashSnapshot SnapshotOfThisThread() {
  CrashSnapshot snapshot;
  snapshot.pid = getpid();
  snapshot.signal = SIGSEGV;
  snapshot.hasSignalInfo = true;
  memset(&snapshot.signalInfo, 0, sizeof(snapshot.signalInfo));
  snapshot.signalInfo.si_signo = SIGSEGV;
  snapshot.signalInfo.si_code = SEGV_MAPERR;
  snapshot.signalInfo.si_addr = reinterpret_cast<void*>(0x10);
  snapshot.maps = SelfMaps();
  snapshot.threads.push_back(Thread(static_cast<pid_t>(syscall(SYS_gettid)), "crasher", true));
  snapshot.threads.push_back(Thread(4242, "sleeper", false));
  snapshot.threadsNotRead = 2;
  ucontext_t context;
  getcontext(&context);
  const greg_t* g = context.uc_mcontext.gregs;
  user_regs_struct& r = snapshot.threads[0].registers;
  r.rax = g[REG_RAX];
  r.rbx = g[REG_RBX];
  r.rcx = g[REG_RCX];
  r.rdx = g[REG_RDX];
  r.rsi = g[REG_RSI];
  r.rdi = g[REG_RDI];
  r.rbp = g[REG_RBP];
  r.rsp = g[REG_RSP];
  r.r8 = g[REG_R8];
  r.r9 = g[REG_R9];
  r.r10 = g[REG_R10];
  r.r11 = g[REG_R11];
  r.r12 = g[REG_R12];
  r.r13 = g[REG_R13];
  r.r14 = g[REG_R14];
  r.r15 = g[REG_R15];
  r.rip = g[REG_RIP];
  return snapshot;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

TEST(WriteBacktraceTest, WalksTheThreadsOfASnapshotBuiltInMemory) {
  const CrashSnapshot snapshot = SnapshotOfThisThread();
  OwnMemory memory;
  BacktraceSettings settings;
  settings.maxThreads = 2;
  const std::vector<std::string> lines = WriteBacktrace(snapshot, &memory, settings);
  ASSERT_GE(lines.size(), 4u);
  const std::string tid = std::to_string(snapshot.threads[0].tid);
  EXPECT_EQ(lines[0],
            "Signal SIGSEGV (11): address not mapped, fault address 0x0000000000000010, thread " +
                tid + " \"crasher\"");
  EXPECT_EQ(lines[1], "Thread " + tid + " \"crasher\" (got the signal):");
  // The first frame with an address is where the registers were taken (the library calls
  // inlined there come before it), the next this test's body, found by the return address on
  // the stack.
  std::vector<std::string> placed;
  for (size_t i = 2; i < lines.size() && StartsWith(lines[i], "  "); ++i) {
    if (StartsWith(lines[i], "  #") && lines[i].find(" (inlined) ") == std::string::npos) {
      placed.push_back(lines[i]);
    }
  }
  ASSERT_GE(placed.size(), 2u);
  EXPECT_NE(placed[0].find("  0x"), std::string::npos) << placed[0];
  EXPECT_NE(placed[0].find("SnapshotOfThisThread"), std::string::npos) << placed[0];
  EXPECT_NE(placed[1].find("WalksTheThreadsOfASnapshotBuiltInMemory"), std::string::npos)
      << placed[1];
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Thread 4242 \"sleeper\": could not be stopped, not walked"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Threads: 2 more not shown (limit 2)"),
            lines.end());
  EXPECT_TRUE(StartsWith(lines.back(), "Module 0x")) << lines.back();
}

// What the reader could not read is said in the lines, in place of every thread.
TEST(WriteBacktraceTest, ASnapshotWithoutItsModulesSaysWhy) {
  struct Case {
    int mapsError;
    int auxvError;
    const char* maps;
    std::string failure;
  };
  const Case cases[] = {
      {EACCES, 0, "", "cannot read the modules: " + std::string(strerror(EACCES))},
      {EACCES, EPERM, "", "cannot read the modules: " + std::string(strerror(EPERM))},
      {0, 0, "", "cannot read the mappings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    CrashSnapshot snapshot;
    snapshot.pid = getpid();
    snapshot.signal = SIGBUS;
    memset(&snapshot.signalInfo, 0, sizeof(snapshot.signalInfo));
    snapshot.maps = c.maps;
    snapshot.mapsError = c.mapsError;
    snapshot.auxvError = c.auxvError;
    snapshot.threads.push_back(Thread(77, "t", true));
    OwnMemory memory;
    const std::vector<std::string> lines = WriteBacktrace(snapshot, &memory, BacktraceSettings());
    EXPECT_EQ(lines, (std::vector<std::string>{"Signal SIGBUS (7), thread 77 \"t\"",
                                               "Backtrace not available: " + c.failure}));
  }
}

}  // namespace
