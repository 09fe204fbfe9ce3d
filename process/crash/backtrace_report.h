#ifndef ZDV_PROCESS_CRASH_BACKTRACE_REPORT_H_
#define ZDV_PROCESS_CRASH_BACKTRACE_REPORT_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What the backtrace lines of a crash report are formatted from: plain data, so that the
// format is testable without a process.

struct BacktraceFrame {
  // A call the compiler inlined at the next frame's address: it has a function and a source
  // line (the line at the address for the innermost, the call site for the others), and no
  // address, module or offset of its own.
  bool inlined = false;
  uint64_t address = 0;  // the instruction pointer, or the return address of a caller
  std::string function;  // empty when no symbol covers the address
  uint64_t functionOffset = 0;
  std::string module;  // the file name of the module, empty when the address lies in none
  // The address in the module's file (what addr2line -e <module> takes): the address minus the
  // module's load bias.
  uint64_t moduleOffset = 0;
  // In no module: whether a mapping holds the address, and that mapping's name (a path, or a
  // name the kernel gives such as "[vdso]"; empty for anonymous memory).
  bool mapped = false;
  std::string mappingName;
  std::string sourceFile;  // empty without debug information
  int sourceLine = 0;
  // How many frames in a row this one stands for (a recursion's), and how many frames of the
  // walk before it are not shown (cut from the middle of a deep stack).
  size_t repeats = 1;
  size_t notShownBefore = 0;
};

// Whether a and b are the same frame: the same place, named alike (however often each stands
// for it).
inline bool SameFrame(const BacktraceFrame& a, const BacktraceFrame& b) {
  return a.inlined == b.inlined && a.address == b.address && a.function == b.function &&
         a.functionOffset == b.functionOffset && a.module == b.module &&
         a.moduleOffset == b.moduleOffset && a.mapped == b.mapped &&
         a.mappingName == b.mappingName && a.sourceFile == b.sourceFile &&
         a.sourceLine == b.sourceLine;
}

struct ThreadBacktrace {
  pid_t tid = 0;
  std::string name;      // from /proc/<pid>/task/<tid>/comm
  bool stopped = false;  // false: it could not be stopped, so it was not walked
  std::vector<BacktraceFrame> frames;
  size_t depth = 0;  // the frames walked, shown or not
  // Why the walk ended before the outermost frame (no unwind information, the frame limit, an
  // unwinder error); empty when it reached the end of the stack.
  std::string endNote;
  // The threads after it in the report whose stacks are the same as its, left out for it.
  size_t sameStack = 0;
};

struct LoadedModule {
  uint64_t start = 0;
  uint64_t end = 0;
  std::string path;
  std::string buildId;  // lower-case hexadecimal, empty when the module has none
  // Only the exported symbols of .dynsym name its frames: no symbol table, no debug file.
  bool noDebugInformation = false;
};

struct BacktraceReport {
  std::string signalText;  // DescribeSignal's text
  // The thread that got the signal first, then the others in the order of their ids.
  std::vector<ThreadBacktrace> threads;
  size_t threadsNotShown = 0;  // beyond the thread limit
  size_t threadLimit = 0;
  size_t frameLimit = 0;  // the entries a thread shows at most
  // The text of the source line of the first thread's frame #0, when its file could be read;
  // empty otherwise.
  std::string sourceText;
  std::vector<LoadedModule> modules;
  size_t modulesNotShown = 0;
  // Set when the unwinder could not be set up at all: why. No thread is walked then.
  std::string failure;
};

#endif  // ZDV_PROCESS_CRASH_BACKTRACE_REPORT_H_
