// Core files of real crashed targets, written by the monitor thread of a UnixProcess as the
// launcher writes them, read back by gdb and eu-stack beside a core the kernel writes for the
// same crash.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "log/logger.h"
#include "process/crash/core_dump_module.h"
#include "process/crash/crash_reporter.h"
#include "process/unix_process.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/target_path.h"
#include "tests/support/wait_until.h"

namespace {

constexpr int kToolTimeoutMs = 60000;

// The function names of each thread's frames, in the order a reader lists the threads.
using Stacks = std::vector<std::vector<std::string>>;

bool OnPath(const std::string& program) {
  ChildProcess which({"sh", "-c", "command -v " + program}, ChildProcess::Inherited());
  return which.waitForExit(kToolTimeoutMs) == 0;
}

std::string RunTool(const std::vector<std::string>& argv) {
  ChildProcess tool(argv, ChildProcess::Inherited());
  EXPECT_TRUE(tool.waitForEnd(kToolTimeoutMs)) << argv[0];
  return tool.standardOutput();
}

// Threads start at lines matching thread, frames are lines matching frame (the name its first
// group).
Stacks ParseStacks(const std::string& text, const std::regex& thread, const std::regex& frame) {
  Stacks stacks;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch match;
    if (std::regex_search(line, thread)) {
      stacks.emplace_back();
    } else if (!stacks.empty() && std::regex_search(line, match, frame)) {
      stacks.back().push_back(match[1]);
    }
  }
  return stacks;
}

// gdb's threads: the current one (the crashed thread, whose frames come first) then all.
Stacks GdbStacks(const std::string& program, const std::string& core) {
  const std::string text =
      RunTool({"gdb", "-nx", "-batch", "-ex", "set print thread-events off", "-ex",
               "echo CURRENT\\n", "-ex", "bt", "-ex", "thread apply all bt", program, core});
  // "CURRENT" heads the current thread's frames; "Thread N (LWP ...)" each thread's.
  return ParseStacks(text, std::regex(R"(^(CURRENT|Thread \d+ \(.*LWP \d+))"),
                     std::regex(R"(^#\d+\s+(?:0x[0-9a-f]+ in )?(\S+) \()"));
}

// eu-stack's threads, in the order of the core's notes: the crashed thread first.
Stacks EuStackStacks(const std::string& program, const std::string& core) {
  const std::string text = RunTool({"eu-stack", "--core", core, "--executable", program});
  return ParseStacks(text, std::regex(R"(^TID \d+:)"),
                     std::regex(R"(^#\d+\s+0x[0-9a-f]+\s+(?:- 1\s+)?(\S+))"));
}

// Each stack from its innermost frame in the target's own code on, sorted: where in the C
// library a waiting thread sits depends on how far it got when the crash came.
Stacks FromTargetCode(Stacks stacks) {
  static const char* const kTargetFrames[] = {"chain_leaf", "park_thread", "main"};
  for (std::vector<std::string>& frames : stacks) {
    const auto first = std::find_if(frames.begin(), frames.end(), [](const std::string& name) {
      return std::find(std::begin(kTargetFrames), std::end(kTargetFrames), name) !=
             std::end(kTargetFrames);
    });
    frames.erase(frames.begin(), first);
  }
  std::sort(stacks.begin(), stacks.end());
  return stacks;
}

// A new folder name in scratch; its path.
std::string MakeFolder(const ScratchDir& scratch, const std::string& name) {
  std::string path = scratch.file(name);
  EXPECT_EQ(mkdir(path.c_str(), 0700), 0) << path;
  return path;
}

// Whether a frame's name holds name: the readers name glibc's internal aliases differently
// ("abort", "__GI_abort").
bool Contains(const std::vector<std::string>& frames, const std::string& name) {
  return std::any_of(frames.begin(), frames.end(), [&](const std::string& frame) {
    return frame.find(name) != std::string::npos;
  });
}

class CoreDumpTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch.made()); }

  // Runs the backtrace target with arguments to its crash, a core asked for into directory
  // under maxBytes, and returns the report.
  std::shared_ptr<const CrashReport> crash(const std::vector<std::string>& arguments,
                                           const std::string& directory,
                                           uint64_t maxBytes = 1ULL << 30) {
    CoreDumpSettings settings;
    settings.directory = directory;
    settings.identifier = "test/machine 1";
    settings.maxBytes = maxBytes;
    std::string error;
    std::unique_ptr<const CoreDumpWriter> writer = LoadCoreDumpWriter(settings, &error);
    if (writer == nullptr) {
      ADD_FAILURE() << error;
      return nullptr;
    }
    std::vector<const char*> pointers;
    pointers.reserve(arguments.size());
    for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
    const std::string path = TargetPath("backtrace_target");
    std::unique_ptr<UnixProcess> process =
        UnixProcess::create(path.c_str(), pointers.data(), static_cast<int32_t>(pointers.size()),
                            std::make_shared<const CrashReporter>(nullptr, std::move(writer)));
    if (!process) return nullptr;
    process->start();
    pid = process->pid();
    EXPECT_TRUE(WaitUntil([&] { return !process->isRunning(); }, 20000));
    std::shared_ptr<const CrashReport> report = process->crashReport();
    EXPECT_NE(report, nullptr);
    if (report != nullptr) {
      EXPECT_NE(report->crashlog, nullptr);
    }
    return report;
  }

  // The path of the core the kernel writes for the backtrace target's run with arguments,
  // untraced, in a new folder of where; empty when it wrote none.
  std::string kernelCore(const ScratchDir& where, const std::string& arguments) {
    const std::string folder = MakeFolder(where, "kernel");
    ChildProcess run({"sh", "-c",
                      "cd " + folder + " && ulimit -c unlimited && exec " +
                          TargetPath("backtrace_target") + " " + arguments},
                     ChildProcess::Inherited());
    EXPECT_TRUE(run.waitForEnd(kToolTimeoutMs));
    const std::string text = RunTool({"sh", "-c", "ls " + folder + "/core*"});
    return text.empty() ? std::string() : text.substr(0, text.find('\n'));
  }

  Logger logger{FINEST, false};
  ScratchDir scratch;
  pid_t pid = -1;
};

TEST_F(CoreDumpTest, NamesTheFileByIdentifierPidAndTime) {
  const std::string folder = MakeFolder(scratch, "cores");
  const std::shared_ptr<const CrashReport> report = crash({"chain"}, folder);
  ASSERT_NE(report, nullptr);
  EXPECT_TRUE(report->coreDumpWritten) << report->coreDump;
  const std::regex line("^Core dump: " + folder + "/core\\.test_machine_1\\." +
                        std::to_string(pid) +
                        R"(\.\d{8}T\d{6}Z \((\d+) bytes, (\d+) written, 1 threads\)$)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(report->coreDump, match, line)) << report->coreDump;
  const std::string path = report->coreDump.substr(11, report->coreDump.find(" (") - 11);
  struct stat file;
  ASSERT_EQ(stat(path.c_str(), &file), 0);
  EXPECT_EQ(std::to_string(file.st_size), match[1].str());
  // Untouched pages and pages of zeros are holes.
  EXPECT_LE(std::stoull(match[2].str()), static_cast<uint64_t>(file.st_size));
  EXPECT_LE(static_cast<uint64_t>(file.st_blocks) * 512, std::stoull(match[2].str()) + (1 << 20));
}

// The crashed thread's frames and every thread's, as each reader finds them on the kernel's
// core of the same crash.
TEST_F(CoreDumpTest, DebuggersReadTheSameThreadsAndFramesAsOnTheKernelsCore) {
  const bool gdb = OnPath("gdb");
  const bool euStack = OnPath("eu-stack");
  if (!gdb && !euStack) GTEST_SKIP() << "neither gdb nor eu-stack is installed";
  const std::string program = TargetPath("backtrace_target");
  struct Case {
    std::vector<std::string> arguments;
    size_t threads;
    const char* crashedFrame;
    const char* callerFrame;
  } cases[] = {
      {{"thread"}, 2, "chain_leaf", "chain_top"},
      {{"threads", "5"}, 5, "chain_leaf", "chain_top"},
      // Beyond the backtrace's thread limit, as many threads as a large program runs.
      {{"threads", "200"}, 200, "chain_leaf", "chain_top"},
      // SIGABRT: the launcher reports it frozen.
      {{"abort"}, 1, "abort", "main"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.arguments.front());
    ScratchDir cores;
    ASSERT_TRUE(cores.made());
    const std::shared_ptr<const CrashReport> report =
        crash(test.arguments, MakeFolder(cores, "cores"));
    ASSERT_NE(report, nullptr);
    ASSERT_TRUE(report->coreDumpWritten) << report->coreDump;
    const std::string ours = report->coreDump.substr(11, report->coreDump.find(" (") - 11);
    std::string arguments;
    for (const std::string& argument : test.arguments) arguments += argument + " ";
    // A machine whose core_pattern pipes cores to a collector, or writes them elsewhere, leaves
    // nothing to compare with: then the core is read on its own.
    const std::string kernels = kernelCore(cores, arguments);
    if (kernels.empty()) {
      std::cout << "The kernel wrote no core into the working folder (core_pattern "
                << ReadFile("/proc/sys/kernel/core_pattern") << "): not compared\n";
    }
    if (gdb) {
      const Stacks stacks = GdbStacks(program, ours);
      ASSERT_EQ(stacks.size(), test.threads + 1);
      EXPECT_TRUE(Contains(stacks[0], test.crashedFrame));
      EXPECT_TRUE(Contains(stacks[0], test.callerFrame));
      if (!kernels.empty()) {
        const Stacks kernel = GdbStacks(program, kernels);
        ASSERT_EQ(kernel.size(), test.threads + 1);
        EXPECT_EQ(stacks[0], kernel[0]);
        EXPECT_EQ(FromTargetCode({stacks.begin() + 1, stacks.end()}),
                  FromTargetCode({kernel.begin() + 1, kernel.end()}));
      }
    }
    if (euStack) {
      const Stacks stacks = EuStackStacks(program, ours);
      ASSERT_EQ(stacks.size(), test.threads);
      EXPECT_TRUE(Contains(stacks[0], test.crashedFrame));
      if (!kernels.empty()) {
        const Stacks kernel = EuStackStacks(program, kernels);
        ASSERT_EQ(kernel.size(), test.threads);
        EXPECT_EQ(stacks[0], kernel[0]);
        EXPECT_EQ(FromTargetCode(stacks), FromTargetCode(kernel));
      }
    }
  }
}

// A core that is not written says why, and the rest of the report stands.
TEST_F(CoreDumpTest, WarnsWhyThereIsNoCoreWithTheReportIntact) {
  const std::string folder = MakeFolder(scratch, "cores");
  struct Case {
    const char* name;
    std::string directory;
    uint64_t maxBytes;
    std::string why;
  } cases[] = {
      {"over the cap", folder, 0, "above -coredumpmax 0 MiB"},
      {"no such folder", scratch.file("missing"), 1ULL << 30, "No such file or directory"},
      {"a file for a folder", scratch.writeFile("file", "", 0600), 1ULL << 30, "Not a directory"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const std::shared_ptr<const CrashReport> report =
        crash({"chain"}, test.directory, test.maxBytes);
    ASSERT_NE(report, nullptr);
    EXPECT_FALSE(report->coreDumpWritten);
    EXPECT_EQ(report->coreDump.rfind("No core dump: ", 0), 0U) << report->coreDump;
    EXPECT_NE(report->coreDump.find(test.why), std::string::npos) << report->coreDump;
    EXPECT_NE(report->crashlog, nullptr);
  }
  EXPECT_EQ(RunTool({"ls", folder}), "");
}

// A disk that fills up while the core is written, as a file size limit makes one: writes fail
// half way (EFBIG, where a full disk gives ENOSPC), the partial file goes, and the report says
// why.
TEST_F(CoreDumpTest, AWriteThatFailsHalfWayLeavesNoFile) {
  const std::string folder = MakeFolder(scratch, "cores");
  rlimit before;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  // Ignored, the limit fails the write instead of ending the writer.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction kept;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &kept), 0);
  const rlimit small = {64 << 10, before.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::shared_ptr<const CrashReport> report = crash({"chain"}, folder);
  setrlimit(RLIMIT_FSIZE, &before);
  sigaction(SIGXFSZ, &kept, nullptr);
  ASSERT_NE(report, nullptr);
  EXPECT_FALSE(report->coreDumpWritten);
  const std::regex line("^No core dump: writing " + folder +
                        R"(/core\.\S+ failed: File too large$)");
  EXPECT_TRUE(std::regex_match(report->coreDump, line)) << report->coreDump;
  EXPECT_EQ(RunTool({"ls", folder}), "");
}

}  // namespace
