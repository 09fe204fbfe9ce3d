/*
 * Turns maps text into data in two independent ways. ParseMaps cuts the text into bounded pieces
 * and hands each to ParsePiece, which appends to one MapsInfo. ParseMappings takes whole lines and
 * also keeps offset and name.
 */
#include "process/crash/maps_parser.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kLineBuffer = 512;

void ParsePiece(const char* piece, MapsInfo* info) {
  unsigned long start = 0;
  unsigned long end = 0;
  char writable = 0;
  char executable = 0;
  // The read flag is skipped with %*c, which sscanf does not count, so 4 means both addresses and
  // both flags were read.
  if (sscanf(piece, "%lX-%lX %*c%c%c", &start, &end, &writable, &executable) == 4 &&
      executable == 'x' && writable != 'w') {
    info->executableRegions.push_back({start, end});
  }
  if (strchr(piece, '/') != nullptr) {
    info->libraryLines.emplace_back(piece);
  }
}

}  // namespace

MapsInfo ParseMaps(const std::string& text) {
  MapsInfo info;
  char piece[kLineBuffer];
  size_t at = 0;
  while (at < text.size()) {
    // Like fgets: up to kLineBuffer - 1 characters, ending early after a newline.
    size_t count = 0;
    while (count < kLineBuffer - 1 && at < text.size()) {
      char c = text[at++];
      piece[count++] = c;
      if (c == '\n') {
        break;
      }
    }
    piece[count] = '\0';
    ParsePiece(piece, &info);
  }
  return info;
}

std::vector<Mapping> ParseMappings(const std::string& text) {
  std::vector<Mapping> mappings;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    unsigned long start = 0;
    unsigned long stop = 0;
    unsigned long offset = 0;
    int nameAt = 0;
    // %n is not counted either, so 3 stands for the two addresses and the offset; nameAt stays 0
    // when the line ends before the inode. The space before %n skips the padding, so the name
    // starts at its first character.
    if (sscanf(line.c_str(), "%lx-%lx %*s %lx %*x:%*x %*u %n", &start, &stop, &offset, &nameAt) !=
            3 ||
        nameAt == 0) {
      continue;
    }
    mappings.push_back({start, stop, offset, line.substr(static_cast<size_t>(nameAt))});
  }
  return mappings;
}
