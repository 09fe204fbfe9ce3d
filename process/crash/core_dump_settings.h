#ifndef ZDV_PROCESS_CRASH_CORE_DUMP_SETTINGS_H_
#define ZDV_PROCESS_CRASH_CORE_DUMP_SETTINGS_H_

#include <cstdint>
#include <string>

// Where the core files of crashed and frozen targets (-coredump) go, and how large they may be.
struct CoreDumpSettings {
  std::string directory;
  // Names the launcher in the file's name, so that a farm tells its machines' cores apart.
  std::string identifier;
  // A core that would be larger is not written: a runaway heap must not fill the disk.
  uint64_t maxBytes = 1024ULL << 20;
};

#endif  // ZDV_PROCESS_CRASH_CORE_DUMP_SETTINGS_H_
