#ifndef ZDV_PROCESS_CRASH_TARGET_UNWINDER_H_
#define ZDV_PROCESS_CRASH_TARGET_UNWINDER_H_

#include <elfutils/libdwfl.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "process/crash/backtrace_report.h"
#include "process/crash/maps_parser.h"
#include "process/crash/module_address.h"

// Walks the stacks of a stopped, traced target by its call-frame information (.eh_frame,
// .debug_frame) with elfutils' libdwfl, and names each frame by its symbol, module and source
// line (from the module, or from a separate debug file found by build-id or name under the debug
// directory). A frame's module is the one whose file the mapping that holds the frame's address
// maps; a frame in any other mapping is said to be in that mapping. The frame-pointer heuristics
// that the library falls back on are never used: a frame without call-frame information ends its
// thread's walk.
//
// Thread safety: lives on the thread that traces the target; every ptrace request it makes (the
// registers of each thread) must come from there.
class TargetUnwinder {
 public:
  // Reads pid's modules from /proc and attaches to it, assuming that the caller has stopped
  // every thread it will walk. Null, with *why set, when that fails.
  static std::unique_ptr<TargetUnwinder> attach(pid_t pid, const std::string& debugDirectory,
                                                std::string* why);
  ~TargetUnwinder();
  TargetUnwinder(const TargetUnwinder&) = delete;
  TargetUnwinder& operator=(const TargetUnwinder&) = delete;

  // Fills thread->frames, at most maxFrames of them, and thread->endNote.
  // REQUIRES: thread->tid is a thread of the target, stopped under ptrace by the calling thread.
  void walk(size_t maxFrames, ThreadBacktrace* thread);

  // The first limit modules, in ascending order of address; *notShown counts the rest.
  std::vector<LoadedModule> modules(size_t limit, size_t* notShown);

 private:
  explicit TargetUnwinder(const std::string& debugDirectory);

  // libdwfl keeps pointers to both for the life of the session.
  std::string searchPath;
  char* searchPathPointer;
  Dwfl_Callbacks callbacks;
  Dwfl* session = nullptr;
  // The target's mappings, read with its modules, and the modules with their handles in the
  // session, in the same order.
  std::vector<Mapping> mappings;
  std::vector<ModuleRange> moduleRanges;
  std::vector<Dwfl_Module*> moduleHandles;
};

#endif  // ZDV_PROCESS_CRASH_TARGET_UNWINDER_H_
