#ifndef ZDV_PROCESS_MAPS_PARSER_H_
#define ZDV_PROCESS_MAPS_PARSER_H_

#include <string>
#include <vector>

#include "process/address_range.h"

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

#endif  // ZDV_PROCESS_MAPS_PARSER_H_
