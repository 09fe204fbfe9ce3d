#include "process/crash/target_unwinder.h"

#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <gelf.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "process/crash/hex_address.h"
#include "process/crash/kept_frames.h"

namespace {

std::string LastError() {
  const char* message = dwfl_errmsg(-1);
  return message != nullptr ? message : "unknown error";
}

// The standard search (build-id, then name, under the search path), except that with a debug
// information server configured (DEBUGINFOD_URLS) only the local build-id lookup is made: the
// standard search would end by asking the server, which may take minutes on the crash path.
int FindDebuginfo(Dwfl_Module* module, void** userdata, const char* moduleName, Dwarf_Addr base,
                  const char* fileName, const char* debuglink, GElf_Word crc,
                  char** debugFileName) {
  const char* servers = getenv("DEBUGINFOD_URLS");
  if (servers != nullptr && servers[0] != '\0') {
    return dwfl_build_id_find_debuginfo(module, userdata, moduleName, base, fileName, debuglink,
                                        crc, debugFileName);
  }
  return dwfl_standard_find_debuginfo(module, userdata, moduleName, base, fileName, debuglink, crc,
                                      debugFileName);
}

bool CoveredBy(Dwarf_CFI* cfi, Dwarf_Addr bias, Dwarf_Addr address) {
  if (cfi == nullptr) return false;
  Dwarf_Frame* frame = nullptr;
  if (dwarf_cfi_addrframe(cfi, address - bias, &frame) != 0) return false;
  free(frame);
  return true;
}

// Whether the caller of the frame at address can be found from call-frame information.
bool HasUnwindInformation(Dwfl_Module* module, Dwarf_Addr address) {
  if (module == nullptr) return false;
  Dwarf_Addr bias = 0;
  Dwarf_CFI* ehFrame = dwfl_module_eh_cfi(module, &bias);
  if (CoveredBy(ehFrame, bias, address)) return true;
  Dwarf_CFI* debugFrame = dwfl_module_dwarf_cfi(module, &bias);
  return CoveredBy(debugFrame, bias, address);
}

// Longer names are shown as they are: the demangler's time grows with them, and a target's
// names are not to be trusted.
constexpr size_t kMaxDemangledName = 1024;
// Units searched for an address when the module has no address ranges table.
constexpr int kMaxUnitsSearched = 4096;

// The C++ name of a mangled symbol ("(anonymous namespace)::Crash()"), else the symbol; without
// the version the library appends to a symbol of .dynsym ("__libc_start_main@@GLIBC_2.34"),
// which is no part of the name in the source.
std::string Demangled(const char* versioned) {
  std::string symbol(versioned, strcspn(versioned, "@"));
  if (symbol.compare(0, 2, "_Z") != 0 || symbol.size() > kMaxDemangledName) return symbol;
  int status = 0;
  char* name = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status);
  if (name == nullptr) return symbol;
  std::string demangled = status == 0 ? name : symbol;
  free(name);
  return demangled;
}

std::string BaseName(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// The compilation unit whose code holds address, or null. The library finds a unit by the
// module's address ranges table, which clang does not write, and takes the unit whose ranges
// begin nearest below the address even when the address lies past their end (in start-up code
// without debug information, say): so the unit must hold the address, and without the table
// the units are searched, up to a bound.
Dwarf_Die* UnitAt(Dwfl_Module* module, Dwarf_Addr address, Dwarf_Addr* bias) {
  Dwarf_Die* unit = dwfl_module_addrdie(module, address, bias);
  if (unit != nullptr) return dwarf_haspc(unit, address - *bias) > 0 ? unit : nullptr;
  unit = nullptr;
  for (int searched = 0; searched < kMaxUnitsSearched; ++searched) {
    unit = dwfl_module_nextcu(module, unit, bias);
    if (unit == nullptr) return nullptr;
    if (dwarf_haspc(unit, address - *bias) > 0) return unit;
  }
  return nullptr;
}

// The PT_LOAD program headers of module's file; none when it has no ELF file.
std::vector<LoadSegment> LoadSegments(Dwfl_Module* module) {
  std::vector<LoadSegment> loads;
  Dwarf_Addr bias = 0;
  Elf* elf = dwfl_module_getelf(module, &bias);
  size_t count = 0;
  if (elf == nullptr || elf_getphdrnum(elf, &count) != 0) return loads;
  for (size_t i = 0; i < count; ++i) {
    GElf_Phdr header;
    if (gelf_getphdr(elf, static_cast<int>(i), &header) != nullptr && header.p_type == PT_LOAD) {
      loads.push_back({header.p_vaddr, header.p_offset, header.p_filesz});
    }
  }
  return loads;
}

// What the target's address space holds, as the frames are placed in it.
struct AddressSpace {
  const std::vector<Mapping>& mappings;
  const std::vector<ModuleRange>& moduleRanges;
  const std::vector<Dwfl_Module*>& moduleHandles;
};

// Sets the module of the frame at pc, looked up at lookup, and its offset in the module's file;
// or, when no module holds it, what does. The module, or null.
//
// The session's own lookup (dwfl_addrmodule) is not asked: in libdwfl 0.188, for a process
// reported from /proc, it gives an address anywhere above the highest module to that module
// (generated code above the dynamic loader came out as ld-linux-x86-64.so.2+0x10035002); and
// every mapped file is one of its modules, an ELF file or not (a memfd of generated code).
Dwfl_Module* Place(const AddressSpace& space, Dwarf_Addr pc, Dwarf_Addr lookup,
                   BacktraceFrame* frame) {
  const Mapping* mapping = MappingAt(space.mappings, lookup);
  if (mapping == nullptr) return nullptr;
  const int index = ModuleOfMapping(*mapping, space.moduleRanges);
  Dwfl_Module* module = index >= 0 ? space.moduleHandles[index] : nullptr;
  uint64_t fileAddress = 0;
  if (module != nullptr && FileAddress(LoadSegments(module), *mapping, lookup, &fileAddress)) {
    frame->module = BaseName(space.moduleRanges[index].name.c_str());
    frame->moduleOffset = fileAddress + (pc - lookup);
    return module;
  }
  frame->mapped = true;
  frame->mappingName = mapping->name;
  return nullptr;
}

// The name of a scope's function as the source spells it: its demangled linkage name, else its
// name (both perhaps from the abstract origin of an inlined call).
std::string ScopeName(Dwarf_Die* scope) {
  Dwarf_Attribute attribute;
  const char* linkage =
      dwarf_formstring(dwarf_attr_integrate(scope, DW_AT_linkage_name, &attribute));
  if (linkage == nullptr) {
    linkage = dwarf_formstring(dwarf_attr_integrate(scope, DW_AT_MIPS_linkage_name, &attribute));
  }
  if (linkage != nullptr) return Demangled(linkage);
  const char* name = dwarf_diename(scope);
  return name != nullptr ? name : "??";
}

struct SourceLine {
  std::string file;
  int line = 0;
};

// Where an inlined call was made; empty when its unit does not say.
SourceLine CallSite(Dwarf_Die* call, Dwarf_Files* files, size_t fileCount) {
  SourceLine site;
  Dwarf_Attribute attribute;
  Dwarf_Word file = 0;
  Dwarf_Word line = 0;
  if (files == nullptr ||
      dwarf_formudata(dwarf_attr(call, DW_AT_call_file, &attribute), &file) != 0 ||
      dwarf_formudata(dwarf_attr(call, DW_AT_call_line, &attribute), &line) != 0 ||
      file >= fileCount || line == 0 || line > INT32_MAX) {
    return site;
  }
  const char* name = dwarf_filesrc(files, file, nullptr, nullptr);
  if (name == nullptr) return site;
  site.file = name;
  site.line = static_cast<int>(line);
  return site;
}

// The calls inlined at address in unit, innermost first, into *inlined: each with the line
// that ran in it, which for the innermost is at, the line of the line table at the address, and
// for the others the site of the call they inlined. Returns the line of the function itself:
// the site of the outermost inlined call, or at when nothing was inlined there.
SourceLine InlinedCalls(Dwarf_Die* unit, Dwarf_Addr address, SourceLine at,
                        std::vector<BacktraceFrame>* inlined) {
  // The innermost scope at the address, then the scopes that hold it in the unit's tree: the
  // scopes at an address also hold those of the abstract definition of an inlined function,
  // not its callers.
  Dwarf_Die* found = nullptr;
  const int foundCount = dwarf_getscopes(unit, address, &found);
  if (foundCount <= 0) {
    free(found);
    return at;
  }
  Dwarf_Die innermost = found[0];
  free(found);
  Dwarf_Die* scopes = nullptr;
  const int count = dwarf_getscopes_die(&innermost, &scopes);
  Dwarf_Files* files = nullptr;
  size_t fileCount = 0;
  if (count > 0 && dwarf_getsrcfiles(unit, &files, &fileCount) != 0) files = nullptr;
  for (int i = 0; i < count; ++i) {
    const int tag = dwarf_tag(&scopes[i]);
    if (tag == DW_TAG_subprogram) break;
    if (tag != DW_TAG_inlined_subroutine) continue;
    BacktraceFrame call;
    call.inlined = true;
    call.function = ScopeName(&scopes[i]);
    call.sourceFile = at.file;
    call.sourceLine = at.line;
    inlined->push_back(call);
    at = CallSite(&scopes[i], files, fileCount);
  }
  free(scopes);
  return at;
}

// Names the frame at pc, looked up at lookup (pc, or pc - 1 for a return address, which may
// lie past the end of its call's function), and adds the calls inlined there to *inlined.
void Describe(Dwfl_Module* module, Dwarf_Addr pc, Dwarf_Addr lookup, BacktraceFrame* frame,
              std::vector<BacktraceFrame>* inlined) {
  GElf_Off offset = 0;
  GElf_Sym symbol;
  const char* function =
      dwfl_module_addrinfo(module, lookup, &offset, &symbol, nullptr, nullptr, nullptr);
  // A symbol without a size (an assembly label) may be the nearest one below a function that
  // has none of its own: such a name would be a guess, so only a symbol that spans the address
  // names the frame.
  if (function != nullptr && symbol.st_size > 0 && offset < symbol.st_size) {
    frame->function = Demangled(function);
    frame->functionOffset = offset + (pc - lookup);
  }

  Dwarf_Addr bias = 0;
  Dwarf_Die* unit = UnitAt(module, lookup, &bias);
  if (unit == nullptr) return;
  SourceLine at;
  Dwarf_Line* line = dwarf_getsrc_die(unit, lookup - bias);
  int number = 0;
  const char* file = line != nullptr ? dwarf_linesrc(line, nullptr, nullptr) : nullptr;
  if (file != nullptr && dwarf_lineno(line, &number) == 0 && number > 0) {
    at.file = file;
    at.line = number;
  }
  const SourceLine own = InlinedCalls(unit, lookup - bias, at, inlined);
  frame->sourceFile = own.file;
  frame->sourceLine = own.line;
}

}  // namespace

// The frames at an address and the calls inlined there, as described the first time the walks
// met it: a recursion returns to the same address frame after frame, and the threads of a pool
// wait at the same addresses.
struct TargetUnwinder::Descriptions {
  struct Described {
    std::vector<BacktraceFrame> frames;  // the inlined calls, innermost first, then the frame
    bool unwinds = false;                // whether call-frame information covers it
  };
  // Keyed by the address and whether it is an activation (not a return address) in bit 0.
  std::unordered_map<uint64_t, Described> byAddress;
  Described uncached;  // past the bound
};

namespace {

// Enough for every distinct address of a thousand different stacks.
constexpr size_t kMaxDescriptions = 65536;

struct Walk {
  const AddressSpace& space;
  size_t maxWalked;
  ThreadBacktrace* thread;
  KeptFrames kept;
  TargetUnwinder::Descriptions* descriptions;
};

void Redescribe(const AddressSpace& space, Dwarf_Addr pc, bool activation,
                TargetUnwinder::Descriptions::Described* described) {
  const Dwarf_Addr lookup = activation || pc == 0 ? pc : pc - 1;
  BacktraceFrame frame;
  frame.address = pc;
  described->frames.clear();
  Dwfl_Module* module = Place(space, pc, lookup, &frame);
  if (module != nullptr) Describe(module, pc, lookup, &frame, &described->frames);
  described->frames.push_back(frame);
  described->unwinds = HasUnwindInformation(module, lookup);
}

const TargetUnwinder::Descriptions::Described& Described(Walk* walk, Dwarf_Addr pc,
                                                         bool activation) {
  TargetUnwinder::Descriptions& descriptions = *walk->descriptions;
  const uint64_t key = (pc << 1) | (activation ? 1 : 0);
  auto found = descriptions.byAddress.find(key);
  if (found != descriptions.byAddress.end()) return found->second;
  TargetUnwinder::Descriptions::Described* described = &descriptions.uncached;
  if (descriptions.byAddress.size() < kMaxDescriptions) described = &descriptions.byAddress[key];
  Redescribe(walk->space, pc, activation, described);
  return *described;
}

int OnFrame(Dwfl_Frame* state, void* arg) {
  Walk* walk = static_cast<Walk*>(arg);
  if (walk->kept.depth() >= walk->maxWalked) {
    walk->thread->endNote = "walk stopped after " + std::to_string(walk->kept.depth()) +
                            " frames (limit " + std::to_string(walk->maxWalked) + ")";
    return DWARF_CB_ABORT;
  }
  Dwarf_Addr pc = 0;
  bool activation = false;
  if (!dwfl_frame_pc(state, &pc, &activation)) {
    walk->thread->endNote = "walk ended: " + LastError();
    return DWARF_CB_ABORT;
  }
  const TargetUnwinder::Descriptions::Described& described = Described(walk, pc, activation);
  for (const BacktraceFrame& frame : described.frames) walk->kept.add(frame);
  if (!described.unwinds) {
    walk->thread->endNote = "walk stopped: no unwind information for " + HexAddress(pc);
    return DWARF_CB_ABORT;
  }
  return DWARF_CB_OK;
}

struct ModuleHandles {
  std::vector<ModuleRange>* ranges;
  std::vector<Dwfl_Module*>* handles;
};

int OnModuleHandle(Dwfl_Module* module, void**, const char* name, Dwarf_Addr, void* arg) {
  ModuleHandles* list = static_cast<ModuleHandles*>(arg);
  ModuleRange range;
  dwfl_module_info(module, nullptr, &range.start, &range.end, nullptr, nullptr, nullptr, nullptr);
  range.name = name != nullptr ? name : "";
  list->ranges->push_back(range);
  list->handles->push_back(module);
  return DWARF_CB_OK;
}

struct ModuleList {
  size_t limit;
  std::vector<LoadedModule> modules;
  size_t notShown = 0;
};

// Whether elf has a full symbol table, beside the exported symbols of .dynsym.
bool HasSymbolTable(Elf* elf) {
  Elf_Scn* section = nullptr;
  while ((section = elf_nextscn(elf, section)) != nullptr) {
    GElf_Shdr header;
    if (gelf_getshdr(section, &header) != nullptr && header.sh_type == SHT_SYMTAB) return true;
  }
  return false;
}

int OnModule(Dwfl_Module* module, void**, const char* name, Dwarf_Addr start, void* arg) {
  ModuleList* list = static_cast<ModuleList*>(arg);
  // Every mapped file is a module of the session: a locale archive, a cache or a font is none
  // of the target's code.
  Dwarf_Addr bias = 0;
  Elf* elf = dwfl_module_getelf(module, &bias);
  if (elf == nullptr) return DWARF_CB_OK;
  if (list->modules.size() >= list->limit) {
    ++list->notShown;
    return DWARF_CB_OK;
  }
  LoadedModule loaded;
  loaded.start = start;
  dwfl_module_info(module, nullptr, nullptr, &loaded.end, nullptr, nullptr, nullptr, nullptr);
  loaded.path = name != nullptr ? name : "";
  // Names from .dynsym alone, and no lines: neither the file nor a debug file found for it
  // has debug information.
  loaded.noDebugInformation =
      !HasSymbolTable(elf) && dwfl_module_getdwarf(module, &bias) == nullptr;
  const unsigned char* bits = nullptr;
  GElf_Addr address = 0;
  const int length = dwfl_module_build_id(module, &bits, &address);
  for (int i = 0; i < length; ++i) {
    char digits[3];
    snprintf(digits, sizeof(digits), "%02x", bits[i]);
    loaded.buildId += digits;
  }
  list->modules.push_back(loaded);
  return DWARF_CB_OK;
}

}  // namespace

TargetUnwinder::TargetUnwinder(const CrashSnapshot& snapshot, MemoryReader* memory,
                               const std::string& debugDirectory)
    : state{&snapshot, memory},
      // The main file's directory, its .debug folder, then the debug directory (also by
      // build-id).
      searchPath(":.debug:" + debugDirectory),
      searchPathPointer(&searchPath[0]),
      descriptions(new Descriptions) {
  memset(&callbacks, 0, sizeof(callbacks));
  callbacks.find_elf = dwfl_linux_proc_find_elf;
  callbacks.find_debuginfo = FindDebuginfo;
  callbacks.debuginfo_path = &searchPathPointer;
}

TargetUnwinder::~TargetUnwinder() {
  if (session != nullptr) dwfl_end(session);
}

bool TargetUnwinder::reportModules(std::string* why) {
  const CrashSnapshot& snapshot = *state.snapshot;
  // The errors in the order in which the library's own report from /proc meets them.
  const int error = snapshot.auxvError != 0 ? snapshot.auxvError : snapshot.mapsError;
  if (error != 0) {
    *why = "cannot read the modules: " + std::string(strerror(error));
    return false;
  }
  if (snapshot.maps.empty()) return true;
  FILE* maps = fmemopen(const_cast<char*>(snapshot.maps.data()), snapshot.maps.size(), "r");
  if (maps == nullptr) {
    *why = "cannot read the modules: " + std::string(strerror(errno));
    return false;
  }
  dwfl_report_begin(session);
  int reported = dwfl_linux_proc_maps_report(session, maps);
  fclose(maps);
  // A report from a maps text knows no vdso: it is added as the report from /proc adds it, by
  // the name under which the module's image is read from the target's memory.
  const std::string vdsoName = "[vdso: " + std::to_string(snapshot.pid) + "]";
  for (const Mapping& mapping : mappings) {
    if (reported == 0 && snapshot.vdsoAddress != 0 && mapping.start == snapshot.vdsoAddress &&
        dwfl_report_module(session, vdsoName.c_str(), mapping.start, mapping.end) == nullptr) {
      reported = -1;
    }
  }
  dwfl_report_end(session, nullptr, nullptr);
  if (reported != 0) {
    *why = "cannot read the modules: " +
           (reported > 0 ? std::string(strerror(reported)) : LastError());
    return false;
  }
  return true;
}

namespace {

// The session's view of the snapshot: its threads, their registers, and memory through the
// reader. Only stopped threads are walked, so every register set given is a read one.
pid_t NextThread(Dwfl*, void* arg, void** threadArg) {
  const TargetUnwinder::State* state = static_cast<const TargetUnwinder::State*>(arg);
  const ThreadSnapshot* previous = static_cast<const ThreadSnapshot*>(*threadArg);
  const std::vector<ThreadSnapshot>& threads = state->snapshot->threads;
  const size_t next = previous == nullptr ? 0 : static_cast<size_t>(previous - &threads[0]) + 1;
  if (next >= threads.size()) return 0;
  *threadArg = const_cast<ThreadSnapshot*>(&threads[next]);
  return threads[next].tid;
}

// The x86-64 DWARF numbering: rax, rdx, rcx, rbx, rsi, rdi, rbp, rsp, r8 to r15, then the
// return address column, which holds rip.
bool SetInitialRegisters(Dwfl_Thread* thread, void* threadArg) {
  const user_regs_struct& r = static_cast<const ThreadSnapshot*>(threadArg)->registers;
  const Dwarf_Word registers[] = {r.rax, r.rdx, r.rcx, r.rbx, r.rsi, r.rdi, r.rbp, r.rsp, r.r8,
                                  r.r9,  r.r10, r.r11, r.r12, r.r13, r.r14, r.r15, r.rip};
  return dwfl_thread_state_registers(thread, 0, sizeof(registers) / sizeof(registers[0]),
                                     registers);
}

bool ReadMemory(Dwfl*, Dwarf_Addr address, Dwarf_Word* result, void* arg) {
  uint64_t word = 0;
  if (!static_cast<const TargetUnwinder::State*>(arg)->memory->readWord(address, &word)) {
    return false;
  }
  *result = word;
  return true;
}

const Dwfl_Thread_Callbacks kThreadCallbacks = {NextThread,          nullptr, ReadMemory,
                                                SetInitialRegisters, nullptr, nullptr};

}  // namespace

std::unique_ptr<TargetUnwinder> TargetUnwinder::attach(const CrashSnapshot& snapshot,
                                                       MemoryReader* memory,
                                                       const std::string& debugDirectory,
                                                       std::string* why) {
  std::unique_ptr<TargetUnwinder> unwinder(new TargetUnwinder(snapshot, memory, debugDirectory));
  unwinder->session = dwfl_begin(&unwinder->callbacks);
  if (unwinder->session == nullptr) {
    *why = "cannot begin a session: " + LastError();
    return nullptr;
  }
  unwinder->mappings = ParseMappings(snapshot.maps);
  if (!unwinder->reportModules(why)) return nullptr;
  if (unwinder->mappings.empty()) {
    *why = "cannot read the mappings";
    return nullptr;
  }
  ModuleHandles handles{&unwinder->moduleRanges, &unwinder->moduleHandles};
  dwfl_getmodules(unwinder->session, OnModuleHandle, &handles, 0);
  if (!dwfl_attach_state(unwinder->session, nullptr, snapshot.pid, &kThreadCallbacks,
                         &unwinder->state)) {
    *why = "cannot attach: " + LastError();
    return nullptr;
  }
  return unwinder;
}

void TargetUnwinder::walk(size_t maxFrames, size_t maxWalked, ThreadBacktrace* thread) {
  const AddressSpace space{mappings, moduleRanges, moduleHandles};
  Walk walk{space, maxWalked, thread, KeptFrames(maxFrames), descriptions.get()};
  const int result = dwfl_getthread_frames(session, thread->tid, OnFrame, &walk);
  thread->depth = walk.kept.depth();
  thread->frames = walk.kept.take();
  // The library may end a walk that reached the outermost frame with an error too; an error
  // with no frame at all says more than an empty walk.
  if (result == -1 && thread->endNote.empty() && thread->frames.empty()) {
    thread->endNote = "walk failed: " + LastError();
  }
}

std::vector<LoadedModule> TargetUnwinder::modules(size_t limit, size_t* notShown) {
  ModuleList list{limit, {}};
  dwfl_getmodules(session, OnModule, &list, 0);
  std::sort(list.modules.begin(), list.modules.end(),
            [](const LoadedModule& a, const LoadedModule& b) { return a.start < b.start; });
  *notShown = list.notShown;
  return list.modules;
}
