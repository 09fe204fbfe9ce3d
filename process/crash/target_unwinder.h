#ifndef ZDV_PROCESS_CRASH_TARGET_UNWINDER_H_
#define ZDV_PROCESS_CRASH_TARGET_UNWINDER_H_

#include <elfutils/libdwfl.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "process/crash/backtrace_report.h"
#include "process/crash/crash_snapshot.h"
#include "process/crash/maps_parser.h"
#include "process/crash/memory_reader.h"
#include "process/crash/module_address.h"

// Walks the stacks of a crashed target's snapshot by their call-frame information (.eh_frame,
// .debug_frame) with elfutils' libdwfl, and names each frame by its symbol, module and source
// line (from the module, or from a separate debug file found by build-id or name under the debug
// directory), with the calls inlined at its address as frames of their own. The modules are those
// the snapshot's maps name, with the vdso where the snapshot places it; each walk starts from a
// thread's registers in the snapshot and reads the stack through a memory reader, so the target is
// not read again. A frame's module is the one whose file the mapping that holds the frame's address
// maps; a frame in any other mapping is said to be in that mapping. The frame-pointer heuristics
// that the library falls back on are never used: a frame without call-frame information ends its
// thread's walk.
//
// Thread safety: one thread uses it, with the memory reader it borrows.
class TargetUnwinder {
 public:
  // A session on snapshot, which must outlive it, as must memory (the target's, or a fake).
  // Null, with *why set, when it cannot be set up.
  static std::unique_ptr<TargetUnwinder> attach(const CrashSnapshot& snapshot, MemoryReader* memory,
                                                const std::string& debugDirectory,
                                                std::string* why);
  ~TargetUnwinder();
  TargetUnwinder(const TargetUnwinder&) = delete;
  TargetUnwinder& operator=(const TargetUnwinder&) = delete;

  // Fills thread->frames (KeptFrames' entries, at most maxFrames), thread->depth and
  // thread->endNote, walking at most maxWalked frames.
  // REQUIRES: thread->tid is a stopped thread of the snapshot.
  void walk(size_t maxFrames, size_t maxWalked, ThreadBacktrace* thread);

  // The first limit modules that are ELF files, in ascending order of address; *notShown counts
  // the rest of them.
  std::vector<LoadedModule> modules(size_t limit, size_t* notShown);

  // What the session's thread callbacks read: the threads and their registers, and memory.
  struct State {
    const CrashSnapshot* snapshot;
    MemoryReader* memory;
  };
  // The frames described so far, by address, for the walks that meet them again.
  struct Descriptions;

 private:
  TargetUnwinder(const CrashSnapshot& snapshot, MemoryReader* memory,
                 const std::string& debugDirectory);
  // Reports the modules of the snapshot's maps and its vdso to the session; false, with *why
  // set, when they cannot be read. REQUIRES: mappings parsed.
  bool reportModules(std::string* why);

  State state;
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
  std::unique_ptr<Descriptions> descriptions;
};

#endif  // ZDV_PROCESS_CRASH_TARGET_UNWINDER_H_
