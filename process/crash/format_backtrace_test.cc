#include "process/crash/format_backtrace.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <string>
#include <vector>

#include "process/crash/signal_description.h"

namespace {

siginfo_t Info(int signal, int code, uintptr_t address, pid_t sender = 0) {
  siginfo_t info;
  memset(&info, 0, sizeof(info));
  info.si_signo = signal;
  info.si_code = code;
  if (code > 0) {
    info.si_addr = reinterpret_cast<void*>(address);
  } else {
    info.si_pid = sender;
    info.si_uid = static_cast<uid_t>(sender + 1000);
  }
  return info;
}

struct SignalCase {
  siginfo_t info;
  std::string text;
};

TEST(DescribeSignalTest, NamesTheCauseAndTheAddressWhereThereIsOne) {
  const std::vector<SignalCase> cases = {
      {Info(SIGSEGV, SEGV_MAPERR, 0),
       "SIGSEGV (11): address not mapped, fault address 0x0000000000000000"},
      {Info(SIGSEGV, SEGV_ACCERR, 0x7f0012345678),
       "SIGSEGV (11): invalid permissions, fault address 0x00007f0012345678"},
      {Info(SIGBUS, BUS_ADRALN, 0x1001),
       "SIGBUS (7): misaligned address, fault address 0x0000000000001001"},
      {Info(SIGFPE, FPE_INTDIV, 0x401000),
       "SIGFPE (8): integer divide by zero, instruction address 0x0000000000401000"},
      {Info(SIGILL, ILL_ILLOPC, 0x401002),
       "SIGILL (4): illegal opcode, instruction address 0x0000000000401002"},
      {Info(SIGTRAP, TRAP_HWBKPT, 0x401004),
       "SIGTRAP (5): hardware breakpoint or watchpoint, instruction address 0x0000000000401004"},
      // int3: the kernel's own code, without an address.
      {Info(SIGTRAP, SI_KERNEL, 0), "SIGTRAP (5): raised by the kernel, no address given"},
      {Info(SIGSEGV, SI_USER, 0, 4711), "SIGSEGV (11): sent by kill from pid 4711 (uid 5711)"},
      {Info(SIGABRT, SI_TKILL, 0, 815), "SIGABRT (6): sent by tgkill from pid 815 (uid 1815)"},
      {Info(SIGBUS, SI_QUEUE, 0, 9), "SIGBUS (7): sent by sigqueue from pid 9 (uid 1009)"},
      // A general protection fault: the kernel gives no address, so none is shown.
      {Info(SIGSEGV, SI_KERNEL, 0), "SIGSEGV (11): raised by the kernel, no address given"},
      // A code this program does not know: said as it is, with no address read into it.
      {Info(SIGSEGV, 99, 0x1234), "SIGSEGV (11): si_code 99"},
      {Info(SIGFPE, SI_TIMER, 0), "SIGFPE (8): si_code -2"},
  };
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DescribeSignal(c.info.si_signo, &c.info), c.text);
  }
  EXPECT_EQ(DescribeSignal(SIGSEGV, nullptr), "SIGSEGV (11)");
  EXPECT_EQ(SignalName(99), "signal 99");
}

BacktraceFrame Frame(uint64_t address, std::string function, uint64_t functionOffset,
                     std::string module, uint64_t moduleOffset, std::string file = "",
                     int line = 0) {
  BacktraceFrame frame;
  frame.address = address;
  frame.function = std::move(function);
  frame.functionOffset = functionOffset;
  frame.module = std::move(module);
  frame.moduleOffset = moduleOffset;
  frame.sourceFile = std::move(file);
  frame.sourceLine = line;
  return frame;
}

// A frame that no module holds, in the mapping of that name ("" for anonymous memory).
BacktraceFrame InMapping(uint64_t address, std::string name) {
  BacktraceFrame frame;
  frame.address = address;
  frame.mapped = true;
  frame.mappingName = std::move(name);
  return frame;
}

// A call inlined at the next frame, with the line that ran in it.
BacktraceFrame Inlined(std::string function, std::string file, int line) {
  BacktraceFrame frame;
  frame.inlined = true;
  frame.function = std::move(function);
  frame.sourceFile = std::move(file);
  frame.sourceLine = line;
  return frame;
}

ThreadBacktrace Thread(pid_t tid, std::string name, bool stopped = true) {
  ThreadBacktrace thread;
  thread.tid = tid;
  thread.name = std::move(name);
  thread.stopped = stopped;
  return thread;
}

TEST(FormatBacktraceTest, WritesSignalThreadsFramesAndModules) {
  BacktraceReport report;
  report.signalText = "SIGSEGV (11): address not mapped, fault address 0x0000000000000000";
  ThreadBacktrace faulting = Thread(101, "app");
  faulting.frames = {Inlined("check<int>(int)", "/src/check.h", 7), Inlined("step", "", 0),
                     Frame(0x55550000113a, "leaf", 0xa, "app", 0x113a, "/src/app.c", 12),
                     Frame(0x555500001160, "", 0, "app", 0x1160), Frame(0x1234, "", 0, "", 0)};
  faulting.endNote = "walk stopped: no unwind information for 0x0000000000001234";
  ThreadBacktrace worker = Thread(102, "work\ter\x01\xff");
  worker.frames = {Frame(0x7f0000001000, "pause", 0x10, "libc.so.6", 0xd3dd0),
                   InMapping(0x7f0000300006, ""), InMapping(0x7f0000400010, "/memfd:jit (deleted)"),
                   InMapping(0x7ffc00000a10, "[vd\nso]")};
  report.threads = {faulting, worker, Thread(103, "stuck", false)};
  report.threadsNotShown = 5;
  report.threadLimit = 3;
  report.modules = {{0x555500000000, 0x555500005000, "/opt/app", "a1b2"},
                    {0x7f0000000000, 0x7f00001d5000, "/lib/libc.so.6", "", true}};
  report.modulesNotShown = 2;
  report.sourceText = "return check(val\x01ue);";

  const std::vector<std::string> expected = {
      ("Signal SIGSEGV (11): address not mapped, fault address 0x0000000000000000, thread 101 "
       "\"app\""),
      "Thread 101 \"app\" (got the signal):",
      "  #0  (inlined) check<int>(int) /src/check.h:7",
      "        7 | return check(val?ue);",
      "  #1  (inlined) step",
      "  #2  0x000055550000113a leaf+0xa (app+0x113a) /src/app.c:12",
      "  #3  0x0000555500001160 (app+0x1160)",
      "  #4  0x0000000000001234 (in no module)",
      "  (walk stopped: no unwind information for 0x0000000000001234)",
      "Thread 102 \"work?er??\":",
      "  #0  0x00007f0000001000 pause+0x10 (libc.so.6+0xd3dd0)",
      "  #1  0x00007f0000300006 (anonymous memory)",
      "  #2  0x00007f0000400010 (/memfd:jit (deleted))",
      "  #3  0x00007ffc00000a10 ([vd?so])",
      "Thread 103 \"stuck\": could not be stopped, not walked",
      "Threads: 5 more not shown (limit 3)",
      "Module 0x0000555500000000-0x0000555500005000 build-id a1b2 /opt/app",
      ("Module 0x00007f0000000000-0x00007f00001d5000 no build-id /lib/libc.so.6 (no debug "
       "information)"),
      "Modules: 2 more not shown",
  };
  EXPECT_EQ(FormatBacktrace(report), expected);
}

// A run of the same frame is one line with its numbers, a cut from the middle one line with
// the frames it left out; either gives the depth. Threads folded into one say how many.
TEST(FormatBacktraceTest, WritesRunsCutsAndFoldedThreads) {
  BacktraceReport report;
  report.signalText = "SIGSEGV (11)";
  report.frameLimit = 4;
  ThreadBacktrace deep = Thread(5, "deep");
  BacktraceFrame run = Frame(0x5555000011f0, "descend", 0x1f, "app", 0x11f0, "/src/app.c", 153);
  run.repeats = 32754;
  BacktraceFrame inlinedRun = Inlined("step", "/src/app.c", 150);
  inlinedRun.repeats = 2;
  BacktraceFrame last = Frame(0x7f0000001000, "__libc_start_main", 0x85, "libc.so.6", 0x27305);
  last.notShownBefore = 3;
  deep.frames = {Frame(0x555500001100, "leaf", 0x4, "app", 0x1100), run, inlinedRun, last};
  deep.depth = 32761;
  ThreadBacktrace pool = Thread(6131, "tri-w000");
  pool.frames = {Frame(0x7f0000002000, "pause", 0x10, "libc.so.6", 0xd3dd0)};
  pool.depth = 1;
  pool.sameStack = 136;
  ThreadBacktrace pair = Thread(6300, "pair");
  pair.sameStack = 1;
  report.threads = {deep, pool, pair};
  const std::vector<std::string> expected = {
      "Signal SIGSEGV (11), thread 5 \"deep\"",
      "Thread 5 \"deep\" (got the signal):",
      "  #0  0x0000555500001100 leaf+0x4 (app+0x1100)",
      ("  #1-#32754  0x00005555000011f0 descend+0x1f (app+0x11f0) /src/app.c:153 (repeated 32754 "
       "times)"),
      "  #32755-#32756  (inlined) step /src/app.c:150 (repeated 2 times)",
      "  (frames #32757-#32759 not shown (limit 4))",
      "  #32760  0x00007f0000001000 __libc_start_main+0x85 (libc.so.6+0x27305)",
      "  (depth 32761 frames)",
      "Thread 6131 \"tri-w000\":",
      "  #0  0x00007f0000002000 pause+0x10 (libc.so.6+0xd3dd0)",
      "136 threads with the same stack as thread 6131 \"tri-w000\"",
      "Thread 6300 \"pair\":",
      "1 thread with the same stack as thread 6300 \"pair\"",
  };
  EXPECT_EQ(FormatBacktrace(report), expected);
}

TEST(FormatBacktraceTest, BoundsWhatTheTargetNames) {
  BacktraceReport report;
  report.signalText = "SIGILL (4)";
  ThreadBacktrace thread = Thread(7, std::string(300, 'n'));
  thread.frames = {
      Frame(1, std::string(10000, 'f'), 0, std::string(10000, 'm'), 0, std::string(10000, 's'), 1),
      InMapping(2, "/" + std::string(10000, 'j'))};
  report.threads = {thread};
  report.modules = {{0, 1, std::string(10000, 'p'), "ab"}};
  const std::vector<std::string> lines = FormatBacktrace(report);
  ASSERT_EQ(lines.size(), 5u);
  for (const std::string& line : lines) EXPECT_LT(line.size(), 1200u);
  EXPECT_EQ(lines[0], "Signal SIGILL (4), thread 7 \"" + std::string(256, 'n') + "...\"");
}

TEST(FormatBacktraceTest, AnUnwinderThatCannotStartIsSaidOnce) {
  BacktraceReport report;
  report.signalText = "SIGBUS (7)";
  report.threads = {Thread(9, "t")};
  report.failure = "cannot attach: No such process";
  EXPECT_EQ(FormatBacktrace(report),
            (std::vector<std::string>{"Signal SIGBUS (7), thread 9 \"t\"",
                                      "Backtrace not available: cannot attach: No such process"}));
}

}  // namespace
