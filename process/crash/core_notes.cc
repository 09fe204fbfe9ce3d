/*
 * Turns the state of a process and its threads into the bytes of an ELF note segment.
 * BuildCoreNotes passes one string through helpers that fill a kernel structure or gather bytes,
 * and each ends in AppendNote, which adds the header, the name and the padding. The order of the
 * calls is the order in the core: debuggers take the register notes after an NT_PRSTATUS as that
 * thread's, so a thread's status must come before its registers.
 */
#include "process/crash/core_notes.h"

#include <elf.h>
#include <sys/procfs.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr uint64_t kPageSize = 4096;

// The padding is counted from this piece's own size, so out must already end on a 4-byte boundary
// of the note. The 5 bytes of "CORE" with its null get 3 zeros; a size of 8 gets none, thanks to
// the outer % 4.
void AppendPadded(std::string* out, const void* bytes, size_t size) {
  out->append(static_cast<const char*>(bytes), size);
  // Names and descriptions of 64-bit core notes are aligned to 4 bytes, as the kernel writes.
  out->append((4 - size % 4) % 4, '\0');
}

void AppendNote(std::string* out, const char* name, uint32_t type, const void* desc, size_t size) {
  Elf64_Nhdr header;
  // The sizes in the header leave out the padding, and the name's size counts its null: 5 for
  // "CORE", 6 for "LINUX".
  header.n_namesz = static_cast<Elf64_Word>(strlen(name) + 1);
  header.n_descsz = static_cast<Elf64_Word>(size);
  header.n_type = type;
  out->append(reinterpret_cast<const char*>(&header), sizeof(header));
  AppendPadded(out, name, header.n_namesz);
  AppendPadded(out, desc, size);
}

void AppendStatus(std::string* out, const CoreProcessState& process,
                  const CoreThreadState& thread) {
  elf_prstatus status;
  // Fields not set below, and the gaps between fields, go into the core as zeros rather than as
  // stray stack bytes.
  memset(&status, 0, sizeof(status));
  status.pr_info.si_signo = process.signal;
  status.pr_cursig = static_cast<short>(process.signal);
  status.pr_pid = thread.tid;
  status.pr_ppid = process.parent;
  status.pr_pgrp = process.group;
  status.pr_sid = process.session;
  static_assert(sizeof(status.pr_reg) == sizeof(thread.registers), "the general registers");
  memcpy(&status.pr_reg, &thread.registers, sizeof(status.pr_reg));
  status.pr_fpvalid = 1;
  AppendNote(out, "CORE", NT_PRSTATUS, &status, sizeof(status));
}

void AppendProcessInfo(std::string* out, const CoreProcessState& process) {
  elf_prpsinfo info;
  memset(&info, 0, sizeof(info));
  info.pr_state = 3;  // traced and stopped, as the kernel numbers it
  info.pr_sname = 't';
  info.pr_uid = process.uid;
  info.pr_gid = process.gid;
  info.pr_pid = process.pid;
  info.pr_ppid = process.parent;
  info.pr_pgrp = process.group;
  info.pr_sid = process.session;
  // Copying at most one byte less than the field holds keeps a zero from the memset as terminator:
  // a 16-byte pr_fname takes 15 characters.
  memcpy(info.pr_fname, process.name.data(),
         std::min(process.name.size(), sizeof(info.pr_fname) - 1));
  memcpy(info.pr_psargs, process.arguments.data(),
         std::min(process.arguments.size(), sizeof(info.pr_psargs) - 1));
  AppendNote(out, "CORE", NT_PRPSINFO, &info, sizeof(info));
}

// NT_FILE: the count, the page size, a (start, end, offset in pages) triple for each mapped
// file, then their names.
void AppendFiles(std::string* out, const std::vector<Mapping>& mappings) {
  std::vector<uint64_t> words = {0, kPageSize};
  std::string names;
  for (const Mapping& mapping : mappings) {
    // Anonymous memory and names such as "[heap]" are no files, so they get neither a triple nor a
    // name.
    if (mapping.name.empty() || mapping.name[0] != '/') continue;
    words.push_back(mapping.start);
    words.push_back(mapping.end);
    words.push_back(mapping.offset / kPageSize);
    names.append(mapping.name).push_back('\0');
    // Counted together with the triple and the name, since readers pair the nth name with the nth
    // triple.
    ++words[0];
  }
  // The triples sit right after the two leading words.
  std::string desc(reinterpret_cast<const char*>(words.data()), 16);
  // With two files, words holds 8 entries: 16 bytes went in above and 48 follow here. Without
  // files this adds nothing.
  desc.append(reinterpret_cast<const char*>(words.data() + 2), (words.size() - 2) * 8);
  desc += names;
  AppendNote(out, "CORE", NT_FILE, desc.data(), desc.size());
}

void AppendRegisterNotes(std::string* out, const CoreThreadState& thread) {
  AppendNote(out, "CORE", NT_FPREGSET, &thread.fpRegisters, sizeof(thread.fpRegisters));
  if (!thread.extendedState.empty()) {
    AppendNote(out, "LINUX", NT_X86_XSTATE, thread.extendedState.data(),
               thread.extendedState.size());
  }
}

}  // namespace

std::string BuildCoreNotes(const CoreProcessState& process,
                           const std::vector<CoreThreadState>& threads,
                           const std::vector<Mapping>& mappings) {
  std::string notes;
  AppendStatus(&notes, process, threads.front());
  AppendProcessInfo(&notes, process);
  AppendNote(&notes, "CORE", NT_SIGINFO, &process.signalInfo, sizeof(process.signalInfo));
  AppendNote(&notes, "CORE", NT_AUXV, process.auxv.data(), process.auxv.size());
  AppendFiles(&notes, mappings);
  AppendRegisterNotes(&notes, threads.front());
  // The first thread's notes are already written, around those of the process, so the loop starts
  // at the second.
  for (size_t i = 1; i < threads.size(); ++i) {
    AppendStatus(&notes, process, threads[i]);
    AppendRegisterNotes(&notes, threads[i]);
  }
  return notes;
}
