#ifndef ZDV_PROCESS_CRASH_MODULE_ADDRESS_H_
#define ZDV_PROCESS_CRASH_MODULE_ADDRESS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "process/crash/maps_parser.h"

// Where a frame's address lies: in which module, at which address of the module's file.
// Plain data in and out, so that every rule is testable on a maps literal.

// A module as the unwinder reported it from the maps file: its name (the path of its first
// mapping, or "[vdso: <pid>]" for the kernel's vdso) and the range from its first mapping's
// start to its last one's end.
struct ModuleRange {
  std::string name;
  uint64_t start = 0;
  uint64_t end = 0;
};

// A PT_LOAD program header: the file's bytes [offset, offset + fileSize) are placed at the file
// addresses [vaddr, vaddr + fileSize).
struct LoadSegment {
  uint64_t vaddr = 0;
  uint64_t offset = 0;
  uint64_t fileSize = 0;
};

// The mapping that holds address, or null.
const Mapping* MappingAt(const std::vector<Mapping>& mappings, uint64_t address);

// The index in modules of the module that mapping is part of, or -1 when it is part of none
// (anonymous memory, a named mapping that is no module, a mapping outside every module's range).
int ModuleOfMapping(const Mapping& mapping, const std::vector<ModuleRange>& modules);

// The file address of address: what the module's symbols and debug information, and
// addr2line -e <module>, know it by; that is address minus the module's load bias, for any ELF
// type (the bias of an executable that is not position-independent is 0). address lies in
// mapping, a mapping of the module whose load segments are loads. False, with *fileAddress
// untouched, when no load segment holds that part of the file (the module is no ELF file, or
// the mapping is a view of its file the loader did not make).
bool FileAddress(const std::vector<LoadSegment>& loads, const Mapping& mapping, uint64_t address,
                 uint64_t* fileAddress);

#endif  // ZDV_PROCESS_CRASH_MODULE_ADDRESS_H_
