#include "process/crash/write_core_dump.h"

#include <elf.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "log/retry_on_eintr.h"
#include "process/crash/core_notes.h"
#include "process/crash/core_segments.h"
#include "process/crash/maps_parser.h"
#include "process/crash/proc_files.h"
#include "process/crash/target_threads.h"

namespace {

constexpr uint64_t kPageSize = 4096;
// Memory goes from the target to the file through a buffer of this size, never whole.
constexpr size_t kChunkBytes = 1 << 20;
// For the threads the snapshot left running, all together.
constexpr int kStopTimeoutMs = 500;
// The XSAVE area of the largest register sets (AMX included) fits.
constexpr size_t kMaxExtendedState = 16384;
constexpr size_t kMaxAuxv = 4096;
constexpr size_t kMaxArguments = 4096;
// A program header count beyond this needs the extended numbering through a section header.
constexpr size_t kMaxSegments = PN_XNUM - 2;

// A descriptor closed on every return.
class ScopedFile {
 public:
  explicit ScopedFile(int fd) : fd(fd) {}
  ~ScopedFile() {
    if (fd >= 0) close(fd);
  }
  ScopedFile(const ScopedFile&) = delete;
  ScopedFile& operator=(const ScopedFile&) = delete;
  int get() const { return fd; }

 private:
  const int fd;
};

std::string ProcPath(pid_t pid, const char* file) {
  return "/proc/" + std::to_string(pid) + "/" + file;
}

// Keeps the identifier a single file name part.
std::string FileNamePart(const std::string& text) {
  std::string part = text;
  for (char& c : part) {
    if (c == '/' || static_cast<unsigned char>(c) <= ' ') c = '_';
  }
  return part;
}

std::string CorePath(const CoreDumpSettings& settings, pid_t pid) {
  const time_t now = time(nullptr);
  struct tm utc;
  gmtime_r(&now, &utc);
  char stamp[32];
  strftime(stamp, sizeof(stamp), "%Y%m%dT%H%M%SZ", &utc);
  return settings.directory + "/core." + FileNamePart(settings.identifier) + "." +
         std::to_string(pid) + "." + stamp;
}

CoreThreadState ReadThreadState(pid_t tid) {
  CoreThreadState thread;
  thread.tid = tid;
  memset(&thread.registers, 0, sizeof(thread.registers));
  memset(&thread.fpRegisters, 0, sizeof(thread.fpRegisters));
  ptrace(PTRACE_GETREGS, tid, nullptr, &thread.registers);
  ptrace(PTRACE_GETFPREGS, tid, nullptr, &thread.fpRegisters);
  std::string area(kMaxExtendedState, '\0');
  iovec vector = {&area[0], area.size()};
  if (ptrace(PTRACE_GETREGSET, tid, reinterpret_cast<void*>(NT_X86_XSTATE), &vector) == 0) {
    area.resize(vector.iov_len);
    thread.extendedState = area;
  }
  return thread;
}

// The crashed thread, then every other thread of the target that is stopped, stopping those
// the snapshot left running.
std::vector<CoreThreadState> ReadThreadStates(const CrashSnapshot& snapshot) {
  std::vector<pid_t> stopped;
  for (const ThreadSnapshot& thread : snapshot.threads) {
    if (thread.stopped) stopped.push_back(thread.tid);
  }
  std::vector<pid_t> running;
  for (pid_t tid : ListThreads(snapshot.pid)) {
    const bool read =
        std::any_of(snapshot.threads.begin(), snapshot.threads.end(),
                    [tid](const ThreadSnapshot& thread) { return thread.tid == tid; });
    if (!read) running.push_back(tid);
  }
  const std::vector<bool> nowStopped = StopThreads(snapshot.pid, running, kStopTimeoutMs);
  for (size_t i = 0; i < running.size(); ++i) {
    if (nowStopped[i]) stopped.push_back(running[i]);
  }
  std::vector<CoreThreadState> states;
  states.reserve(stopped.size());
  for (pid_t tid : stopped) states.push_back(ReadThreadState(tid));
  return states;
}

CoreProcessState ReadProcessState(const CrashSnapshot& snapshot) {
  CoreProcessState process;
  process.pid = snapshot.pid;
  process.parent = getpid();
  process.group = getpgid(snapshot.pid);
  process.session = getsid(snapshot.pid);
  process.uid = getuid();
  process.gid = getgid();
  process.signal = snapshot.signal;
  process.signalInfo = snapshot.signalInfo;
  process.name = ThreadName(snapshot.pid, snapshot.pid);
  process.arguments = ReadProcFile(ProcPath(snapshot.pid, "cmdline"), kMaxArguments);
  while (!process.arguments.empty() && process.arguments.back() == '\0') {
    process.arguments.pop_back();
  }
  std::replace(process.arguments.begin(), process.arguments.end(), '\0', ' ');
  process.auxv = ReadProcFile(ProcPath(snapshot.pid, "auxv"), kMaxAuxv);
  return process;
}

// A run of pages the target holds, in memory or in swap: [address, address + size).
struct PageRun {
  uint64_t address;
  uint64_t size;
};

// The runs of pages of [start, start + size) that the target holds, from its page map (bit 63:
// present, bit 62: swapped). Pages it never touched are left out, as the kernel leaves them out
// of its cores: a thread's stack of 8 MiB mostly never was. Without the page map, all of it.
std::vector<PageRun> HeldPages(int pageMap, uint64_t start, uint64_t size) {
  constexpr size_t kEntries = 4096;
  constexpr uint64_t kHeld = (1ULL << 63) | (1ULL << 62);
  if (pageMap < 0) return {{start, size}};
  std::vector<PageRun> runs;
  uint64_t entries[kEntries];
  for (uint64_t page = start / kPageSize, end = (start + size) / kPageSize; page < end;) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(kEntries, end - page));
    const ssize_t got = RetryOnEintr(
        [&] { return pread(pageMap, entries, count * 8, static_cast<off_t>(page * 8)); });
    if (got <= 0) return {{start, size}};
    const size_t read = static_cast<size_t>(got) / 8;
    for (size_t i = 0; i < read; ++i) {
      if ((entries[i] & kHeld) == 0) continue;
      const uint64_t address = (page + i) * kPageSize;
      if (!runs.empty() && runs.back().address + runs.back().size == address) {
        runs.back().size += kPageSize;
      } else {
        runs.push_back({address, kPageSize});
      }
    }
    page += read;
  }
  return runs;
}

bool AllZero(const char* bytes, size_t size) {
  return bytes[0] == 0 && memcmp(bytes, bytes + 1, size - 1) == 0;
}

// Writes size bytes at offset; false, with errno set, when not all could be written.
bool WriteAll(int fd, const char* bytes, size_t size, uint64_t offset) {
  while (size > 0) {
    const ssize_t done =
        RetryOnEintr([&] { return pwrite(fd, bytes, size, static_cast<off_t>(offset)); });
    if (done <= 0) {
      if (done == 0) errno = ENOSPC;
      return false;
    }
    bytes += done;
    size -= static_cast<size_t>(done);
    offset += static_cast<uint64_t>(done);
  }
  return true;
}

// Copies the memory at [address, address + size) of the target to offset of the core, adding
// the bytes written to *written. Pages that cannot be read, and pages of zeros, stay holes of
// the file, which read as zeros.
bool CopyMemory(int memory, int core, uint64_t address, uint64_t size, uint64_t offset,
                char* buffer, uint64_t* written) {
  for (uint64_t done = 0; done < size;) {
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(kChunkBytes, size - done));
    ssize_t got = RetryOnEintr(
        [&] { return pread(memory, buffer, chunk, static_cast<off_t>(address + done)); });
    if (got <= 0) {
      // The first page is unreadable: skip it, and try the rest again.
      done += kPageSize;
      continue;
    }
    for (size_t at = 0; at < static_cast<size_t>(got); at += kPageSize) {
      const size_t length = std::min<size_t>(kPageSize, static_cast<size_t>(got) - at);
      if (AllZero(buffer + at, length)) continue;
      if (!WriteAll(core, buffer + at, length, offset + done + at)) return false;
      *written += length;
    }
    done += static_cast<uint64_t>(got);
  }
  return true;
}

// The ELF header and program headers, through libelf; false with *error when it refuses.
bool WriteHeaders(int fd, const std::vector<CoreSegment>& segments, uint64_t notesOffset,
                  uint64_t notesSize, const std::vector<uint64_t>& offsets, std::string* error) {
  if (elf_version(EV_CURRENT) == EV_NONE) {
    *error = elf_errmsg(-1);
    return false;
  }
  Elf* elf = elf_begin(fd, ELF_C_WRITE, nullptr);
  if (elf == nullptr) {
    *error = elf_errmsg(-1);
    return false;
  }
  // The segments' bytes are ours to place: libelf lays out only the headers.
  elf_flagelf(elf, ELF_C_SET, ELF_F_LAYOUT);
  bool ok = gelf_newehdr(elf, ELFCLASS64) != nullptr;
  GElf_Ehdr header;
  ok = ok && gelf_getehdr(elf, &header) != nullptr;
  if (ok) {
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_OSABI] = ELFOSABI_NONE;
    header.e_type = ET_CORE;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    header.e_phoff = sizeof(Elf64_Ehdr);
    header.e_ehsize = sizeof(Elf64_Ehdr);
    header.e_phentsize = sizeof(Elf64_Phdr);
    ok = gelf_update_ehdr(elf, &header) != 0;
  }
  ok = ok && gelf_newphdr(elf, segments.size() + 1) != nullptr;
  if (ok) {
    GElf_Phdr note = {};
    note.p_type = PT_NOTE;
    note.p_offset = notesOffset;
    note.p_filesz = notesSize;
    note.p_align = 4;
    ok = gelf_update_phdr(elf, 0, &note) != 0;
  }
  for (size_t i = 0; ok && i < segments.size(); ++i) {
    const CoreSegment& segment = segments[i];
    GElf_Phdr load = {};
    load.p_type = PT_LOAD;
    load.p_offset = offsets[i];
    load.p_vaddr = segment.start;
    load.p_memsz = segment.end - segment.start;
    load.p_filesz = segment.dumpBytes;
    load.p_flags = (segment.readable ? PF_R : 0) | (segment.writable ? PF_W : 0) |
                   (segment.executable ? PF_X : 0);
    load.p_align = kPageSize;
    ok = gelf_update_phdr(elf, static_cast<int>(i + 1), &load) != 0;
  }
  ok = ok && elf_update(elf, ELF_C_WRITE) >= 0;
  if (!ok) *error = elf_errmsg(-1);
  elf_end(elf);
  return ok;
}

CoreDumpOutcome Refused(const std::string& why) { return {false, "No core dump: " + why}; }

std::string MiB(uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB"; }

}  // namespace

CoreDumpOutcome WriteCoreDump(const CrashSnapshot& snapshot, const CoreDumpSettings& settings) {
  const ScopedFile memory(open(ProcPath(snapshot.pid, "mem").c_str(), O_RDONLY | O_CLOEXEC));
  if (memory.get() < 0) {
    return Refused("the target's memory cannot be read: " + std::string(strerror(errno)));
  }
  const std::vector<CoreThreadState> threads = ReadThreadStates(snapshot);
  const CoreProcessState process = ReadProcessState(snapshot);
  const std::string smaps = ReadProcFile(ProcPath(snapshot.pid, "smaps"), SIZE_MAX);
  const std::vector<CoreSegment> segments = PlanCoreSegments(smaps, [&](uint64_t address) {
    char magic[SELFMAG];
    return pread(memory.get(), magic, SELFMAG, static_cast<off_t>(address)) == SELFMAG &&
           memcmp(magic, ELFMAG, SELFMAG) == 0;
  });
  if (threads.empty() || segments.empty()) return Refused("the target's state cannot be read");
  if (segments.size() > kMaxSegments) {
    return Refused("the target has " + std::to_string(segments.size()) +
                   " mappings, more than the core's program headers can number");
  }
  const std::string notes = BuildCoreNotes(process, threads, ParseMappings(snapshot.maps));
  const ScopedFile pageMap(open(ProcPath(snapshot.pid, "pagemap").c_str(), O_RDONLY | O_CLOEXEC));
  std::vector<std::vector<PageRun>> held;
  held.reserve(segments.size());
  for (const CoreSegment& segment : segments) {
    held.push_back(segment.dumpBytes > 0
                       ? HeldPages(pageMap.get(), segment.start, segment.dumpBytes)
                       : std::vector<PageRun>());
  }

  const uint64_t notesOffset = sizeof(Elf64_Ehdr) + (segments.size() + 1) * sizeof(Elf64_Phdr);
  uint64_t size = (notesOffset + notes.size() + kPageSize - 1) / kPageSize * kPageSize;
  // What the file holds: its headers and the pages the target holds; the rest are holes.
  uint64_t stored = size;
  std::vector<uint64_t> offsets;
  offsets.reserve(segments.size());
  for (size_t i = 0; i < segments.size(); ++i) {
    offsets.push_back(size);
    size += segments[i].dumpBytes;
    for (const PageRun& run : held[i]) stored += run.size;
  }
  if (stored > settings.maxBytes) {
    return Refused("the core of " + std::to_string(snapshot.pid) + " would take " + MiB(stored) +
                   ", above -coredumpmax " + MiB(settings.maxBytes));
  }

  const std::string path = CorePath(settings, snapshot.pid);
  const ScopedFile core(
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, 0640));
  if (core.get() < 0) {
    return Refused("cannot create " + path + ": " + std::string(strerror(errno)));
  }
  std::string error;
  bool ok = WriteHeaders(core.get(), segments, notesOffset, notes.size(), offsets, &error);
  if (ok && !WriteAll(core.get(), notes.data(), notes.size(), notesOffset)) {
    ok = false;
    error = strerror(errno);
  }
  const std::unique_ptr<char[]> buffer(new char[kChunkBytes]);
  uint64_t written = notesOffset + notes.size();
  for (size_t i = 0; ok && i < segments.size(); ++i) {
    for (const PageRun& run : held[i]) {
      if (!CopyMemory(memory.get(), core.get(), run.address, run.size,
                      offsets[i] + (run.address - segments[i].start), buffer.get(), &written)) {
        ok = false;
        error = strerror(errno);
        break;
      }
    }
  }
  // The holes at the end are the file's too.
  if (ok && ftruncate(core.get(), static_cast<off_t>(size)) != 0) {
    ok = false;
    error = strerror(errno);
  }
  if (!ok) {
    unlink(path.c_str());
    return Refused("writing " + path + " failed: " + error);
  }
  return {true, "Core dump: " + path + " (" + std::to_string(size) + " bytes, " +
                    std::to_string(written) + " written, " + std::to_string(threads.size()) +
                    " threads)"};
}
