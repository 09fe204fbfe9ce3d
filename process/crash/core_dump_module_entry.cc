// The entry point of the core module (see core_dump_module.h): everything else in it is hidden.
#include "process/crash/core_dump_module.h"
#include "process/crash/write_core_dump.h"

namespace {

class ElfCoreDumpWriter : public CoreDumpWriter {
 public:
  explicit ElfCoreDumpWriter(const CoreDumpSettings& settings) : settings(settings) {}

  CoreDumpOutcome write(const CrashSnapshot& snapshot) const override {
    return WriteCoreDump(snapshot, settings);
  }

 private:
  const CoreDumpSettings settings;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) CoreDumpWriter* zdv_make_core_dump_writer(
    const CoreDumpSettings* settings, std::string*) {
  return new ElfCoreDumpWriter(*settings);
}
