#ifndef ZDV_PROCESS_CRASH_MAPS_PARSER_H_
#define ZDV_PROCESS_CRASH_MAPS_PARSER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "process/crash/address_range.h"

// What the crash log takes from a target's maps file.
struct MapsInfo {
  // Mappings that are executable and not writable: code gets a narrow dump.
  std::vector<AddressRange> executableRegions;
  // Every piece that names a path, newline included, in file order.
  std::vector<std::string> libraryLines;
};

// Parses the text of a maps file as it is read through a 512-byte line buffer: a line longer
// than 511 characters comes in several pieces, and each piece is judged as a line of its own.
MapsInfo ParseMaps(const std::string& text);

// One line of a maps file, as the backtrace's frames are placed in it.
struct Mapping {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t offset = 0;  // of start in the mapped file
  // A file's path (" (deleted)" and all), a name the kernel gives ("[vdso]", "[stack]"), or
  // empty for anonymous memory.
  std::string name;

  bool contains(uint64_t address) const { return start <= address && address < end; }
};

// Every whole line of the text of a maps file, in file order; lines that are not a mapping are
// skipped.
std::vector<Mapping> ParseMappings(const std::string& text);

#endif  // ZDV_PROCESS_CRASH_MAPS_PARSER_H_
