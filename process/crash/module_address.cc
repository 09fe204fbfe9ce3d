#include "process/crash/module_address.h"

namespace {

// The unwinder names the vdso's module after the process ("[vdso: 4242]"); its mapping is
// "[vdso]".
bool NamesModule(const std::string& mappingName, const std::string& moduleName) {
  if (mappingName == moduleName) return true;
  return mappingName == "[vdso]" && moduleName.rfind("[vdso: ", 0) == 0;
}

}  // namespace

const Mapping* MappingAt(const std::vector<Mapping>& mappings, uint64_t address) {
  for (const Mapping& mapping : mappings) {
    if (mapping.contains(address)) return &mapping;
  }
  return nullptr;
}

int ModuleOfMapping(const Mapping& mapping, const std::vector<ModuleRange>& modules) {
  if (mapping.name.empty()) return -1;
  for (size_t i = 0; i < modules.size(); ++i) {
    const ModuleRange& module = modules[i];
    if (module.start <= mapping.start && mapping.end <= module.end &&
        NamesModule(mapping.name, module.name)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool FileAddress(const std::vector<LoadSegment>& loads, const Mapping& mapping, uint64_t address,
                 uint64_t* fileAddress) {
  // The loader maps each segment from its offset rounded down to a page at its vaddr rounded
  // down alike (plus the bias), and offset and vaddr agree modulo the page size: so every byte
  // of the segment lies at the bias plus vaddr plus its distance from offset, in whichever
  // mapping (or piece of one that mprotect split) it is. Which segment a byte is of follows from
  // its place in the file, never from which mapping comes first: the first segment's vaddr need
  // not be 0 (a prelinked library, -Ttext-segment), nor the mapping's start the bias.
  const uint64_t inFile = mapping.offset + (address - mapping.start);
  for (const LoadSegment& load : loads) {
    if (load.offset <= inFile && inFile - load.offset < load.fileSize) {
      *fileAddress = load.vaddr + (inFile - load.offset);
      return true;
    }
  }
  return false;
}
