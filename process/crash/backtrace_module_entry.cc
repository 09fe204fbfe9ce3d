// The entry point of the backtrace module (see backtrace_module.h): everything else in it is
// hidden.
#include "process/crash/backtrace_module.h"
#include "process/crash/write_backtrace.h"

namespace {

class UnwindingBacktraceWriter : public BacktraceWriter {
 public:
  explicit UnwindingBacktraceWriter(const BacktraceSettings& settings) : settings(settings) {}

  size_t maxThreads() const override { return settings.maxThreadsWalked; }

  std::vector<std::string> write(const CrashSnapshot& snapshot,
                                 MemoryReader* memory) const override {
    return WriteBacktrace(snapshot, memory, settings);
  }

 private:
  const BacktraceSettings settings;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) BacktraceWriter* zdv_make_backtrace_writer(
    const BacktraceSettings* settings, std::string*) {
  return new UnwindingBacktraceWriter(*settings);
}
