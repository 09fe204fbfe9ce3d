/*
 * Reads the text of a smaps file and decides how many bytes of each mapping a core holds.
 * PlanCoreSegments goes line by line: ParseHeader recognises the line that begins a mapping, and
 * the field lines below it complete the entry. DumpBytes can judge an entry only once the next
 * header or the end of the text closes it, because its fields follow the header. Its rules are
 * tried in order and the first that fits decides.
 */
#include "process/crash/core_segments.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace {

constexpr uint64_t kPageSize = 4096;

// A mapping's header line and what its fields below say.
struct SmapsEntry {
  CoreSegment segment;
  bool shared = false;
  uint64_t offset = 0;
  uint64_t inode = 0;
  std::string name;
  uint64_t anonymousKb = 0;
  std::string flags;  // VmFlags, space-separated two-letter words
};

// The added spaces make flag match as a whole word, also at either end of flags.
bool HasFlag(const std::string& flags, const char* flag) {
  return (" " + flags + " ").find(std::string(" ") + flag + " ") != std::string::npos;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// True, with *entry filled, when line is a mapping's header line.
bool ParseHeader(const std::string& line, SmapsEntry* entry) {
  uint64_t start = 0;
  uint64_t end = 0;
  char perms[5] = {};
  uint64_t offset = 0;
  unsigned major = 0;
  unsigned minor = 0;
  uint64_t inode = 0;
  int nameAt = 0;
  // A full header gives 7 conversions, as %n is not counted; a field line such as "Size: 8 kB"
  // stops early. %n stores where the name begins, past the blanks that align it.
  if (sscanf(line.c_str(), "%" SCNx64 "-%" SCNx64 " %4s %" SCNx64 " %x:%x %" SCNu64 " %n", &start,
             &end, perms, &offset, &major, &minor, &inode, &nameAt) < 7) {
    return false;
  }
  *entry = SmapsEntry();
  entry->segment.start = start;
  entry->segment.end = end;
  entry->segment.readable = perms[0] == 'r';
  entry->segment.writable = perms[1] == 'w';
  entry->segment.executable = perms[2] == 'x';
  entry->shared = perms[3] == 's';
  entry->offset = offset;
  entry->inode = inode;
  entry->name = nameAt > 0 ? line.substr(static_cast<size_t>(nameAt)) : std::string();
  return true;
}

// The bytes of entry that the kernel's default filter dumps (vma_dump_size's rules).
uint64_t DumpBytes(const SmapsEntry& entry, const std::function<bool(uint64_t)>& startsWithElf) {
  const uint64_t size = entry.segment.end - entry.segment.start;
  // Comes before the flags, so that these two are kept whole whatever their flags say.
  if (entry.name == "[vdso]" || entry.name == "[vsyscall]") return size;
  if (HasFlag(entry.flags, "dd") || HasFlag(entry.flags, "io")) return 0;
  if (HasFlag(entry.flags, "ht")) return entry.shared ? 0 : size;
  // Shared memory counts as anonymous when its file has no name left: shared anonymous
  // mappings, memfds and System V segments all show as deleted.
  if (entry.shared) return EndsWith(entry.name, " (deleted)") ? size : 0;
  // One written page keeps the whole mapping: 4 kB anonymous in a mapping of 0x2000 bytes gives
  // 0x2000.
  if (entry.anonymousKb > 0) return size;
  const bool fileBacked = entry.inode != 0 && !entry.name.empty() && entry.name[0] == '/';
  if (!fileBacked) return 0;
  // The callback comes last, so it is asked only about readable mappings of a file's start.
  if (entry.offset == 0 && entry.segment.readable && startsWithElf(entry.segment.start)) {
    return kPageSize;
  }
  return 0;
}

}  // namespace

std::vector<CoreSegment> PlanCoreSegments(const std::string& smaps,
                                          const std::function<bool(uint64_t)>& startsWithElf) {
  std::vector<CoreSegment> segments;
  std::istringstream lines(smaps);
  std::string line;
  SmapsEntry entry;
  bool open = false;
  // Does nothing before the first header, and clearing open keeps an entry from being added twice.
  auto close = [&] {
    if (!open) return;
    entry.segment.dumpBytes = DumpBytes(entry, startsWithElf);
    segments.push_back(entry.segment);
    open = false;
  };
  while (std::getline(lines, line)) {
    SmapsEntry next;
    if (ParseHeader(line, &next)) {
      close();
      entry = next;
      open = true;
    } else if (open && line.rfind("Anonymous:", 0) == 0) {
      // strtoull skips the blanks before the number and stops at " kB".
      entry.anonymousKb = strtoull(line.c_str() + strlen("Anonymous:"), nullptr, 10);
    } else if (open && line.rfind("VmFlags:", 0) == 0) {
      entry.flags = line.substr(strlen("VmFlags:"));
    }
  }
  // No header follows the last mapping, so it is closed here.
  close();
  return segments;
}
