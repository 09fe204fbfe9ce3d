// Crash reports of real targets, taken by the monitor thread of a UnixProcess as the launcher
// takes them.
#include <elfutils/libdwelf.h>
#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <gelf.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/user.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "log/logger.h"
#include "log/shared_helpers.h"
#include "process/crash/backtrace_module.h"
#include "process/crash/crash_reporter.h"
#include "process/crash/maps_parser.h"
#include "process/crash/module_address.h"
#include "process/crash/read_crash_snapshot.h"
#include "process/crash/target_threads.h"
#include "process/unix_process.h"
#include "tests/support/child_process.h"
#include "tests/support/crashed_target.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/target_path.h"
#include "tests/support/wait_until.h"

namespace {

// The lines of one thread's part of a report: its header and its frames.
struct ThreadPart {
  std::string header;
  std::vector<std::string> frames;
};

std::vector<ThreadPart> ThreadParts(const std::vector<std::string>& lines) {
  std::vector<ThreadPart> parts;
  for (const std::string& line : lines) {
    if (line.rfind("Thread ", 0) == 0) {
      parts.push_back({line, {}});
    } else if (line.rfind("  #", 0) == 0 && !parts.empty()) {
      parts.back().frames.push_back(line);
    }
  }
  return parts;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The number of the first line of source (the target's, by default) that holds text.
int SourceLine(const std::string& text, const std::string& path = ZDV_BACKTRACE_TARGET_SOURCE) {
  std::ifstream source(path);
  std::string line;
  for (int number = 1; std::getline(source, line); ++number) {
    if (Contains(line, text)) return number;
  }
  return 0;
}

// The build-id of the ELF file at path in lower-case hexadecimal; empty when it has none.
std::string BuildId(const std::string& path) {
  elf_version(EV_CURRENT);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
  std::string id;
  const void* bits = nullptr;
  const ssize_t length = elf != nullptr ? dwelf_elf_gnu_build_id(elf, &bits) : -1;
  for (ssize_t i = 0; i < length; ++i) {
    char digits[3];
    snprintf(digits, sizeof(digits), "%02x", static_cast<const unsigned char*>(bits)[i]);
    id += digits;
  }
  if (elf != nullptr) elf_end(elf);
  close(fd);
  return id;
}

// The Module line of the module whose file name is name; empty when there is none.
std::string ModuleLine(const std::vector<std::string>& lines, const std::string& name) {
  for (const std::string& line : lines) {
    if (line.rfind("Module ", 0) == 0 && Contains(line, "/" + name)) return line;
  }
  return std::string();
}

class BacktraceTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch.made()); }

  // Runs the target (a build of backtrace_target) with arguments to its crash with backtraces
  // on, debug files looked for in the scratch directory, and returns the report's lines.
  // beforeCrash runs once the target runs, with its pid.
  std::vector<std::string> report(const std::string& target,
                                  const std::vector<std::string>& arguments,
                                  const std::function<void(pid_t)>& beforeCrash = nullptr) {
    const std::string path = TargetPath(target);
    std::vector<const char*> pointers;
    pointers.reserve(arguments.size());
    for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
    BacktraceSettings settings;
    settings.debugDirectory = scratch.file("debug");
    std::string error;
    std::unique_ptr<const BacktraceWriter> writer = LoadBacktraceWriter(settings, &error);
    if (writer == nullptr) {
      ADD_FAILURE() << error;
      return {};
    }
    std::unique_ptr<UnixProcess> process =
        UnixProcess::create(path.c_str(), pointers.data(), static_cast<int32_t>(pointers.size()),
                            std::make_shared<const CrashReporter>(std::move(writer)));
    if (!process) return {};
    process->start();
    pid = process->pid();
    if (beforeCrash) beforeCrash(pid);
    EXPECT_TRUE(WaitUntil([&] { return !process->isRunning(); }, 20000));
    const std::shared_ptr<const CrashReport> crash = process->crashReport();
    if (crash == nullptr) {
      ADD_FAILURE() << "no crash report";
      return {};
    }
    EXPECT_NE(crash->crashlog, nullptr);
    return crash->backtrace;
  }

  Logger logger{FINEST, false};
  ScratchDir scratch;
  pid_t pid = -1;
};

// A frame's line: number, address, then what names it.
const std::regex kFrame(R"(  #\d+  0x[0-9a-f]{16} .*)");

TEST_F(BacktraceTest, NamesTheChainOfCallsWithTheirSourceLines) {
  const std::string debugDirectory = scratch.file("debug");
  const std::string id = BuildId(TargetPath("backtrace_target"));
  ASSERT_GT(id.size(), 2u);
  const std::string idDirectory = debugDirectory + "/.build-id/" + id.substr(0, 2);
  ASSERT_EQ(system(("mkdir -p " + idDirectory + " && cp " + TargetPath("backtrace_target.debug") +
                    " " + idDirectory + "/" + id.substr(2) + ".debug")
                       .c_str()),
            0);
  const int leaf = SourceLine("*null_pointer = value;");
  const int middle = SourceLine("return chain_leaf(value * 3) + 1;");
  const int top = SourceLine("return chain_middle(value + 2) + 1;");
  ASSERT_GT(leaf, 0);

  // Built with debug information, and stripped with it in a separate file found by build-id.
  for (const char* target : {"backtrace_target", "backtrace_target_stripped"}) {
    SCOPED_TRACE(target);
    const std::vector<std::string> lines = report(target, {"chain"});
    const std::vector<ThreadPart> threads = ThreadParts(lines);
    ASSERT_EQ(threads.size(), 1u);
    const std::string moduleLine = ModuleLine(lines, target);
    EXPECT_FALSE(moduleLine.empty());
    EXPECT_EQ(moduleLine.find("(no debug information)"), std::string::npos) << moduleLine;
    const std::vector<std::string>& frames = threads[0].frames;
    ASSERT_GE(frames.size(), 4u);
    const std::string module = std::string(" (") + target + "+0x";
    const std::string file = " " + std::string(ZDV_BACKTRACE_TARGET_SOURCE) + ":";
    const std::vector<std::pair<std::string, int>> expected = {
        {"chain_leaf+0x", leaf}, {"chain_middle+0x", middle}, {"chain_top+0x", top}};
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(frames[i]);
      EXPECT_TRUE(std::regex_match(frames[i], kFrame));
      EXPECT_TRUE(Contains(frames[i], " " + expected[i].first));
      EXPECT_TRUE(Contains(frames[i], module));
      EXPECT_TRUE(Contains(frames[i], file + std::to_string(expected[i].second)));
    }
    EXPECT_TRUE(Contains(frames[3], " main+0x"));
    // The source file is readable: frame #0's line follows it.
    const auto top = std::find(lines.begin(), lines.end(), frames[0]);
    ASSERT_NE(top, lines.end());
    ASSERT_NE(top + 1, lines.end());
    EXPECT_EQ(*(top + 1), "        " + std::to_string(leaf) + " | *null_pointer = value;");
  }
}

// Each call inlined at a frame's address is a frame of its own, innermost first: its function
// and the line that ran in it, the call site for all but the innermost; the address, the
// symbol and the module belong to the function they were inlined into, shown once.
TEST_F(BacktraceTest, ShowsTheCallsInlinedAtAFrameWithTheirCallLines) {
  const std::vector<ThreadPart> threads = ThreadParts(report("backtrace_target", {"inline"}));
  ASSERT_EQ(threads.size(), 1u);
  const std::vector<std::string>& frames = threads[0].frames;
  ASSERT_GE(frames.size(), 5u);
  const std::string file = " " + std::string(ZDV_BACKTRACE_TARGET_SOURCE) + ":";
  const std::vector<std::pair<std::string, std::string>> inlined = {
      {"inline_leaf", "*null_pointer = value * 5;"},
      {"inline_middle", "return inline_leaf(value * 3) + 1;"},
      {"inline_top", "return inline_middle(value + 2) + 1;"}};
  for (size_t i = 0; i < inlined.size(); ++i) {
    const int line = SourceLine(inlined[i].second);
    ASSERT_GT(line, 0);
    EXPECT_EQ(frames[i], "  #" + std::to_string(i) + "  (inlined) " + inlined[i].first + file +
                             std::to_string(line));
  }
  const int outer = SourceLine("return inline_top(value) + 1;");
  EXPECT_TRUE(std::regex_match(
      frames[3], std::regex(R"(  #3  0x[0-9a-f]{16} inline_outer\+0x[0-9a-f]+ )"
                            R"(\(backtrace_target\+0x[0-9a-f]+\))" +
                            std::regex_replace(file, std::regex(R"([.+])"), R"(\$&)") +
                            std::to_string(outer))))
      << frames[3];
  EXPECT_TRUE(Contains(frames[4], "  #4  0x")) << frames[4];
  EXPECT_TRUE(Contains(frames[4], " main+0x")) << frames[4];
}

TEST_F(BacktraceTest, StrippedWithoutDebugFileNamesOnlyExportedFunctions) {
  const std::vector<std::string> lines = report("backtrace_target_stripped", {"chain"});
  const std::vector<ThreadPart> threads = ThreadParts(lines);
  ASSERT_EQ(threads.size(), 1u);
  // Its names are the exported ones alone, and it says so.
  const std::string module = ModuleLine(lines, "backtrace_target_stripped");
  EXPECT_NE(module.find(" (no debug information)"), std::string::npos) << module;
  const std::vector<std::string>& frames = threads[0].frames;
  ASSERT_GE(frames.size(), 3u);
  // The leaf is not exported: it has no name at all, rather than its neighbour's.
  EXPECT_TRUE(std::regex_match(
      frames[0], std::regex(R"(  #0  0x[0-9a-f]{16} \(backtrace_target_stripped\+0x[0-9a-f]+\))")))
      << frames[0];
  EXPECT_TRUE(Contains(frames[1], " chain_middle+0x")) << frames[1];
  EXPECT_TRUE(Contains(frames[2], " chain_top+0x")) << frames[2];
  for (const std::string& frame : frames) EXPECT_FALSE(Contains(frame, ".c:")) << frame;
  // Without a source line, no text of one.
  for (const std::string& line : lines) EXPECT_FALSE(Contains(line, " | ")) << line;
}

// A symbol the symbol table names with its version ("versioned_crash@@ZDV_1", as the C
// library's debug file names __libc_start_main) is named as the source spells it.
TEST_F(BacktraceTest, NamesAVersionedSymbolWithoutItsVersion) {
  const std::vector<ThreadPart> threads = ThreadParts(report("backtrace_versioned_target", {}));
  ASSERT_EQ(threads.size(), 1u);
  ASSERT_GE(threads[0].frames.size(), 2u);
  EXPECT_TRUE(
      std::regex_match(threads[0].frames[0],
                       std::regex(R"(  #0  0x[0-9a-f]{16} versioned_crash\+0x[0-9a-f]+ )"
                                  R"(\(libbacktrace_versioned_library\.so\+0x[0-9a-f]+\) .*)")))
      << threads[0].frames[0];
  for (const std::string& frame : threads[0].frames) EXPECT_FALSE(Contains(frame, "@")) << frame;
}

// What addr2line -f -e module says of offset: the function's name, then file:line.
std::string Addr2line(const std::string& module, uint64_t offset) {
  char hex[24];
  snprintf(hex, sizeof(hex), "0x%" PRIx64, offset);
  ChildProcess tool({ZDV_ADDR2LINE, "-f", "-e", module, hex}, ChildProcess::Inherited());
  EXPECT_EQ(tool.waitForExit(10000), 0) << tool.standardError();
  return tool.standardOutput();
}

struct OffsetCase {
  std::string target;
  std::string mode;
  std::string module;  // the target or the library whose functions crash
  std::string source;
  // The crashing function and its caller, each with a text of its line.
  std::vector<std::pair<std::string, std::string>> functions;
};

// The module+offset of a frame is what symbolizes it later: the file address, which addr2line
// takes. In a position-independent executable that is the distance from its first mapping, in
// one that is not (ET_EXEC) the address itself, and in a library linked at another base (here
// the executable's) neither.
TEST_F(BacktraceTest, AModulesOffsetIsTheFileAddressThatAddr2lineTakes) {
  const std::string sources = ZDV_BACKTRACE_TARGETS_SOURCE_DIR;
  const std::vector<OffsetCase> cases = {
      {"backtrace_target",
       "chain",
       TargetPath("backtrace_target"),
       sources + "/backtrace_target.c",
       {{"chain_leaf", "*null_pointer = value;"},
        {"chain_middle", "return chain_leaf(value * 3) + 1;"}}},
      {"backtrace_module_offset_target",
       "executable",
       TargetPath("backtrace_module_offset_target"),
       sources + "/module_offset_target.c",
       {{"executable_leaf", "*executable_null_pointer = value;"},
        {"executable_top", "return executable_leaf(value * 3) + 1;"}}},
      {"backtrace_module_offset_target",
       "library",
       TargetPath("libbacktrace_module_offset_library.so"),
       sources + "/module_offset_library.c",
       {{"library_leaf", "*library_null_pointer = value;"},
        {"library_top", "return library_leaf(value * 3) + 1;"}}},
  };
  const std::regex placed(R"(  #\d+  0x[0-9a-f]{16} .* \(([^ ]+)\+0x([0-9a-f]+)\) .*)");
  for (const OffsetCase& c : cases) {
    SCOPED_TRACE(c.target + " " + c.mode);
    const std::vector<ThreadPart> threads = ThreadParts(report(c.target, {c.mode}));
    ASSERT_EQ(threads.size(), 1u);
    ASSERT_GE(threads[0].frames.size(), c.functions.size());
    for (size_t i = 0; i < c.functions.size(); ++i) {
      const std::string& frame = threads[0].frames[i];
      SCOPED_TRACE(frame);
      std::smatch match;
      ASSERT_TRUE(std::regex_match(frame, match, placed));
      EXPECT_EQ(match[1].str(), c.module.substr(c.module.rfind('/') + 1));
      // A caller's frame shows its return address; the call lies just before it.
      const uint64_t offset = std::stoull(match[2].str(), nullptr, 16) - (i > 0 ? 1 : 0);
      const int line = SourceLine(c.functions[i].second, c.source);
      ASSERT_GT(line, 0);
      const std::string expected =
          c.functions[i].first + "\n" + c.source + ":" + std::to_string(line);
      std::string symbolized = Addr2line(c.module, offset);
      // It may follow the line with " (discriminator N)".
      symbolized = symbolized.substr(0, symbolized.find(" (discriminator"));
      if (!symbolized.empty() && symbolized.back() == '\n') symbolized.pop_back();
      EXPECT_EQ(symbolized, expected);
    }
  }
}

// The end of the highest module the report lists.
uint64_t HighestModuleEnd(const std::vector<std::string>& lines) {
  uint64_t highest = 0;
  for (const std::string& line : lines) {
    if (line.rfind("Module 0x", 0) != 0) continue;
    highest = std::max<uint64_t>(highest, std::stoull(line.substr(26, 18), nullptr, 16));
  }
  return highest;
}

// Code that no module holds (generated code, a JIT's) is said to be in its mapping, never in a
// module near it; the vdso is a module of its own.
TEST_F(BacktraceTest, AFrameOutsideEveryModuleNamesItsMapping) {
  {
    SCOPED_TRACE("anonymous");
    const std::vector<std::string> lines = report("backtrace_generated_code_target", {"anonymous"});
    const std::vector<ThreadPart> threads = ThreadParts(lines);
    ASSERT_EQ(threads.size(), 1u);
    ASSERT_EQ(threads[0].frames.size(), 1u);
    const std::string& frame = threads[0].frames[0];
    EXPECT_TRUE(std::regex_match(frame, std::regex(R"(  #0  0x[0-9a-f]{16} \(anonymous memory\))")))
        << frame;
    // Above every module, where the session's own lookup finds the highest one.
    EXPECT_GT(std::stoull(frame.substr(6, 18), nullptr, 16), HighestModuleEnd(lines)) << frame;
  }
  {
    SCOPED_TRACE("memfd");
    const std::vector<std::string> lines = report("backtrace_generated_code_target", {"memfd"});
    const std::vector<ThreadPart> threads = ThreadParts(lines);
    // A mapped file that is no ELF file is no module.
    EXPECT_EQ(ModuleLine(lines, "memfd:generated (deleted)"), "");
    ASSERT_EQ(threads.size(), 1u);
    ASSERT_EQ(threads[0].frames.size(), 1u);
    EXPECT_TRUE(
        std::regex_match(threads[0].frames[0],
                         std::regex(R"(  #0  0x[0-9a-f]{16} \(/memfd:generated \(deleted\)\))")))
        << threads[0].frames[0];
  }
  {
    SCOPED_TRACE("vdso");
    const std::vector<ThreadPart> threads =
        ThreadParts(report("backtrace_generated_code_target", {"vdso"}));
    ASSERT_EQ(threads.size(), 1u);
    ASSERT_GE(threads[0].frames.size(), 3u);
    EXPECT_TRUE(Contains(threads[0].frames[0], " ([vdso: " + IntToString(pid) + "]+0x"))
        << threads[0].frames[0];
    EXPECT_TRUE(Contains(threads[0].frames[2], " main+0x")) << threads[0].frames[2];
  }
}

// Why the unwinder places frames by the maps file: libdwfl's own lookup, on a session reported
// from /proc as the unwinder's is, names a module for generated code in anonymous memory above
// every module. Should a later libdwfl stop doing so, this fails and the workaround in
// target_unwinder.cc may be reconsidered; the report is right either way.
TEST(LibdwflTest, ItsLookupNamesAModuleForAnonymousMemoryAboveEveryModule) {
  CrashedTarget target;
  ASSERT_TRUE(target.start(TargetPath("backtrace_generated_code_target"), {"anonymous"}));
  user_regs_struct registers;
  ASSERT_EQ(ptrace(PTRACE_GETREGS, target.tid(), nullptr, &registers), 0);
  const std::vector<Mapping> mappings =
      ParseMappings(ReadFile("/proc/" + std::to_string(target.pid()) + "/maps"));
  const Mapping* mapping = MappingAt(mappings, registers.rip);
  ASSERT_NE(mapping, nullptr);
  ASSERT_EQ(mapping->name, "");

  char* debugPath = nullptr;
  Dwfl_Callbacks callbacks = {};
  callbacks.find_elf = dwfl_linux_proc_find_elf;
  callbacks.find_debuginfo = dwfl_standard_find_debuginfo;
  callbacks.debuginfo_path = &debugPath;
  Dwfl* session = dwfl_begin(&callbacks);
  ASSERT_NE(session, nullptr);
  dwfl_report_begin(session);
  EXPECT_EQ(dwfl_linux_proc_report(session, target.pid()), 0);
  dwfl_report_end(session, nullptr, nullptr);
  Dwfl_Module* module = dwfl_addrmodule(session, registers.rip);
  EXPECT_NE(module, nullptr);
  if (module != nullptr) {
    Dwarf_Addr start = 0;
    Dwarf_Addr end = 0;
    const char* name =
        dwfl_module_info(module, nullptr, &start, &end, nullptr, nullptr, nullptr, nullptr);
    EXPECT_FALSE(start <= registers.rip && registers.rip < end) << name;
  }
  dwfl_end(session);
}

enum class Sender { kNone, kTarget, kTest };

struct SignalCase {
  std::vector<std::string> arguments;
  bool killed;         // the test sends the target SIGSEGV
  std::string signal;  // how the signal line begins
  Sender sender;       // whose pid ends the cause
  // What the faulting thread's frames show, in this order (not necessarily adjacent); a call
  // that does not return may lie in main's cold part, "main.cold".
  std::vector<std::string> frames;
};

TEST_F(BacktraceTest, SaysWhyTheSignalCameAndWhere) {
  const std::string notMapped = "Signal SIGSEGV (11): address not mapped, fault address ";
  const std::string ready = scratch.file("waiting");
  const std::vector<SignalCase> cases = {
      {{"chain"},
       false,
       notMapped + "0x0000000000000000, thread ",
       Sender::kNone,
       {" chain_leaf+0x", " chain_middle+0x", " chain_top+0x", " main+0x"}},
      {{"libc"},
       false,
       notMapped + "0x0000000000000010, thread ",
       Sender::kNone,
       {"(libc.so.6+0x", " call_libc+0x", " main+0x"}},
      {{"divide"},
       false,
       "Signal SIGFPE (8): integer divide by zero, instruction address 0x",
       Sender::kNone,
       {" divide+0x", " main+0x"}},
      {{"abort"},
       false,
       "Signal SIGABRT (6): sent by tgkill from pid ",
       Sender::kTarget,
       {"(libc.so.6+0x", " raise+0x", " abort+0x", " main"}},
      {{"wait", ready},
       true,
       "Signal SIGSEGV (11): sent by kill from pid ",
       Sender::kTest,
       {"(libc.so.6+0x", " main+0x"}},
  };
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    const std::vector<std::string> lines =
        report("backtrace_target", c.arguments, [&](pid_t target) {
          if (!c.killed) return;
          // Sent before main, the signal would stop the target in its dynamic loader.
          ASSERT_TRUE(WaitUntil([&] { return FileExists(ready); }, 10000));
          kill(target, SIGSEGV);
        });
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind(c.signal, 0), 0u) << lines[0];
    const pid_t sender = c.sender == Sender::kTarget ? pid : getpid();
    if (c.sender != Sender::kNone) {
      EXPECT_EQ(lines[0].rfind(c.signal + IntToString(sender) + " (uid " +
                                   std::to_string(getuid()) + "), thread ",
                               0),
                0u)
          << lines[0];
    }
    EXPECT_TRUE(Contains(lines[0], "thread " + IntToString(pid) + " \"backtrace_targe\""))
        << lines[0];
    const std::vector<ThreadPart> threads = ThreadParts(lines);
    ASSERT_EQ(threads.size(), 1u);
    size_t next = 0;
    for (const std::string& frame : threads[0].frames) {
      EXPECT_TRUE(std::regex_match(frame, kFrame)) << frame;
      if (next < c.frames.size() && Contains(frame, c.frames[next])) ++next;
    }
    EXPECT_EQ(next, c.frames.size()) << "missing or out of order: " << c.frames[next];
  }
}

TEST_F(BacktraceTest, AFrameWithoutUnwindInformationEndsTheWalk) {
  const std::vector<std::string> lines = report("backtrace_target", {"nocfi"});
  const std::vector<ThreadPart> threads = ThreadParts(lines);
  ASSERT_EQ(threads.size(), 1u);
  const std::vector<std::string>& frames = threads[0].frames;
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_TRUE(Contains(frames[2], " chain_top+0x"));
  EXPECT_TRUE(Contains(frames[3], " no_unwind_caller+0x"));
  // Its caller would be a guess: the walk ends with the frame, and says why.
  const std::string address = frames[3].substr(6, 18);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "  (walk stopped: no unwind information for " + address + ")"),
            lines.end());
}

TEST_F(BacktraceTest, TheFaultingThreadComesFirstThenEveryOther) {
  const std::vector<std::string> lines = report("backtrace_target", {"thread"});
  const std::vector<ThreadPart> threads = ThreadParts(lines);
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_TRUE(std::regex_match(threads[0].header,
                               std::regex(R"(Thread \d+ "crasher" \(got the signal\):)")))
      << threads[0].header;
  EXPECT_FALSE(Contains(threads[0].header, IntToString(pid)));
  EXPECT_TRUE(Contains(lines[0], threads[0].header.substr(7, threads[0].header.find(" (") - 7)));
  ASSERT_FALSE(threads[0].frames.empty());
  EXPECT_TRUE(Contains(threads[0].frames[0], " chain_leaf+0x"));
  EXPECT_EQ(threads[1].header, "Thread " + IntToString(pid) + " \"backtrace_targe\":");
  const bool joins =
      std::any_of(threads[1].frames.begin(), threads[1].frames.end(),
                  [](const std::string& frame) { return Contains(frame, " main+0x"); });
  EXPECT_TRUE(joins) << "the main thread's walk does not reach main";
}

// The frame numbers a frame line starts with, as the first and the last it stands for.
bool FrameNumbers(const std::string& line, size_t* first, size_t* last) {
  std::smatch match;
  if (!std::regex_search(line, match, std::regex(R"(^  #(\d+)(-#(\d+))?  )"))) return false;
  *first = std::stoul(match[1].str());
  *last = match[3].matched ? std::stoul(match[3].str()) : *first;
  return true;
}

// The depth the report gives for the thread whose part begins at line begin; 0 without one.
size_t Depth(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    std::smatch match;
    if (std::regex_match(line, match, std::regex(R"(  \(depth (\d+) frames\))"))) {
      return std::stoul(match[1].str());
    }
  }
  return 0;
}

TEST_F(BacktraceTest, ARecursionIsOneLineWithItsDepth) {
  const std::vector<std::string> lines = report("backtrace_target", {"deep"});
  const std::vector<ThreadPart> threads = ThreadParts(lines);
  ASSERT_EQ(threads.size(), 1u);
  const std::vector<std::string>& frames = threads[0].frames;
  const std::regex run(
      R"(  #\d+-#\d+  0x[0-9a-f]{16} recurse\+0x[0-9a-f]+ .* \(repeated (\d+) times\))");
  size_t runs = 0;
  size_t next = 0;
  for (const std::string& frame : frames) {
    SCOPED_TRACE(frame);
    size_t first = 0;
    size_t last = 0;
    ASSERT_TRUE(FrameNumbers(frame, &first, &last));
    EXPECT_EQ(first, next);
    next = last + 1;
    std::smatch match;
    if (std::regex_match(frame, match, run)) {
      ++runs;
      EXPECT_EQ(std::stoul(match[1].str()), last - first + 1);
      // recurse(200) to recurse(1) return to the same call, recurse(0) perhaps elsewhere.
      EXPECT_GE(last - first + 1, 199u);
    }
  }
  EXPECT_EQ(runs, 1u);
  EXPECT_TRUE(Contains(frames[0], " chain_leaf+0x")) << frames[0];
  EXPECT_TRUE(std::any_of(frames.begin(), frames.end(),
                          [](const std::string& frame) { return Contains(frame, " main+0x"); }));
  EXPECT_LT(frames.size(), 12u);
  EXPECT_EQ(Depth(lines), next);
}

TEST_F(BacktraceTest, ADeepStackShowsItsFirstAndLastFramesAndWhatWasCut) {
  const std::vector<std::string> lines = report("backtrace_target", {"zigzag"});
  const std::vector<ThreadPart> threads = ThreadParts(lines);
  ASSERT_EQ(threads.size(), 1u);
  const std::vector<std::string>& frames = threads[0].frames;
  ASSERT_EQ(frames.size(), 64u);
  EXPECT_TRUE(Contains(frames[0], " chain_leaf+0x")) << frames[0];
  EXPECT_TRUE(Contains(frames[31], "  #31  ")) << frames[31];
  const auto main = std::find_if(frames.begin(), frames.end(), [](const std::string& frame) {
    return Contains(frame, " main+0x");
  });
  ASSERT_NE(main, frames.end());
  EXPECT_GT(main - frames.begin(), 32);
  size_t first = 0;
  size_t last = 0;
  ASSERT_TRUE(FrameNumbers(frames[32], &first, &last));
  const std::string cut = "  (frames #32-#" + std::to_string(first - 1) + " not shown (limit 64))";
  const auto at = std::find(lines.begin(), lines.end(), cut);
  ASSERT_NE(at, lines.end()) << cut;
  EXPECT_EQ(*(at + 1), frames[32]);
  // zig(200) down to zig(0), and chain_leaf.
  EXPECT_GE(first, 170u);
  ASSERT_TRUE(FrameNumbers(frames.back(), &first, &last));
  EXPECT_EQ(Depth(lines), last + 1);
}

TEST_F(BacktraceTest, ThreadsWithTheSameStackAreOneBlock) {
  const std::vector<std::string> lines = report("backtrace_target", {"threads", "101"});
  const std::vector<ThreadPart> threads = ThreadParts(lines);
  ASSERT_EQ(threads.size(), 2u);
  // The parked threads after the crashing one, in the order of their ids.
  std::smatch match;
  ASSERT_TRUE(std::regex_match(threads[1].header, match, std::regex(R"(Thread (\d+ ".*"):)")))
      << threads[1].header;
  const auto header = std::find(lines.begin(), lines.end(), threads[1].header);
  const auto fold = std::find(lines.begin(), lines.end(),
                              "99 threads with the same stack as thread " + match[1].str());
  ASSERT_NE(fold, lines.end());
  EXPECT_EQ(fold - header, static_cast<ptrdiff_t>(threads[1].frames.size()) + 1);
  EXPECT_TRUE(Contains(threads[1].frames.back(), "  0x")) << threads[1].frames.back();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return Contains(line, "not shown"); }),
            0);
}

TEST_F(BacktraceTest, TheThreadLimitCountsDifferentStacks) {
  const std::vector<std::string> many = report("backtrace_target", {"varied", "80"});
  EXPECT_EQ(ThreadParts(many).size(), 64u);
  EXPECT_NE(std::find(many.begin(), many.end(), "Threads: 16 more not shown (limit 64)"),
            many.end());
}

// The state of thread tid of pid, the letter after the name in its stat line.
char ThreadState(pid_t pid, pid_t tid) {
  const std::string stat =
      ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
  const size_t name = stat.rfind(')');
  return name != std::string::npos && name + 2 < stat.size() ? stat[name + 2] : '?';
}

// Taken on this thread, the tracer: the report reads the target and changes nothing the crash
// log shows, and leaves the other threads stopped for the kill that follows it.
TEST_F(BacktraceTest, AReportLeavesTheTargetAsTheCrashLogSawIt) {
  CrashedTarget target;
  ASSERT_TRUE(target.start(TargetPath("backtrace_target"), {"varied", "4"}));
  // The parked threads leave the barrier after the main thread has crashed, writing to memory
  // the crash log shows; it is stable once they all sleep.
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (pid_t thread : ListThreads(target.pid())) {
          if (thread != target.tid() && ThreadState(target.pid(), thread) != 'S') return false;
        }
        return true;
      },
      10000));
  const std::string before = target.crashlog();
  std::string error;
  std::unique_ptr<const BacktraceWriter> writer = LoadBacktraceWriter(BacktraceSettings(), &error);
  ASSERT_NE(writer, nullptr) << error;
  siginfo_t info;
  ASSERT_TRUE(ReadSignalInfo(target.tid(), &info));
  const std::shared_ptr<const CrashReport> report =
      CrashReporter(std::move(writer)).report(target.pid(), target.tid(), target.signal(), &info);
  // Each parked thread at a depth of its own, so that none is folded into another.
  EXPECT_EQ(ThreadParts(report->backtrace).size(), 4u);
  // The report's crash log is the one the crash log writer alone writes.
  ASSERT_NE(report->crashlog, nullptr);
  EXPECT_EQ(std::string(report->crashlog->data(), report->crashlog->length()), before);
  EXPECT_EQ(target.crashlog(), before);
  for (pid_t thread : ListThreads(target.pid())) {
    if (thread == target.tid()) continue;
    EXPECT_EQ(ThreadState(target.pid(), thread), 't') << thread;
  }
}

TEST_F(BacktraceTest, ListsTheModulesWithTheirBuildIds) {
  const std::vector<std::string> lines = report("backtrace_target", {"chain"});
  const std::string id = BuildId(TargetPath("backtrace_target"));
  ASSERT_FALSE(id.empty());
  const std::regex module(
      R"(Module 0x[0-9a-f]{16}-0x[0-9a-f]{16} (build-id [0-9a-f]+|no build-id) .+)");
  size_t modules = 0;
  bool target = false;
  for (const std::string& line : lines) {
    if (line.rfind("Module ", 0) != 0) continue;
    ++modules;
    EXPECT_TRUE(std::regex_match(line, module)) << line;
    if (Contains(line, " build-id " + id + " " + TargetPath("backtrace_target"))) target = true;
  }
  EXPECT_GE(modules, 3u) << "the target, the C library and the dynamic loader at least";
  EXPECT_TRUE(target);
}

}  // namespace
