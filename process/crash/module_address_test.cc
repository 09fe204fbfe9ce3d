#include "process/crash/module_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process/crash/maps_parser.h"

namespace {

// A process as the kernel and the loader laid it out: Debian's python3.11, an executable that
// is not position-independent; a library linked at 0x10000000 and loaded elsewhere, whose code
// mapping mprotect split; the vdso, the dynamic loader, and what no module holds: anonymous
// memory below and above the loader, a memfd of generated code, the stack.
const char kMaps[] =
    "00400000-0041f000 r--p 00000000 fe:00 247970     /usr/bin/python3.11\n"
    "0041f000-006d2000 r-xp 0001f000 fe:00 247970     /usr/bin/python3.11\n"
    "006d2000-00945000 r--p 002d2000 fe:00 247970     /usr/bin/python3.11\n"
    "00945000-00946000 r--p 00544000 fe:00 247970     /usr/bin/python3.11\n"
    "00946000-00a85000 rw-p 00545000 fe:00 247970     /usr/bin/python3.11\n"
    "7f4800000000-7f4800001000 r--p 00000000 fe:00 11 /opt/lib/libhigh.so\n"
    "7f4800001000-7f4800002000 r-xp 00001000 fe:00 11 /opt/lib/libhigh.so\n"
    "7f4800002000-7f4800003000 rwxp 00002000 fe:00 11 /opt/lib/libhigh.so\n"
    "7f4800003000-7f4800004000 rw-p 00002000 fe:00 11 /opt/lib/libhigh.so\n"
    "7f4800004000-7f4800005000 r-xp 00000000 00:00 0 \n"
    "7f4800006000-7f4800007000 r-xs 00000000 00:01 2052 /memfd:jit (deleted)\n"
    "7f482c475000-7f482c477000 r-xp 00000000 00:00 0  [vdso]\n"
    "7f482c477000-7f482c478000 r--p 00000000 fe:00 332383 /usr/lib/ld-linux-x86-64.so.2\n"
    "7f482c478000-7f482c49e000 r-xp 00001000 fe:00 332383 /usr/lib/ld-linux-x86-64.so.2\n"
    "7f482c49e000-7f482c4a8000 r--p 00027000 fe:00 332383 /usr/lib/ld-linux-x86-64.so.2\n"
    "7f482c4a8000-7f482c4aa000 r--p 00031000 fe:00 332383 /usr/lib/ld-linux-x86-64.so.2\n"
    "7f482c4aa000-7f482c4ac000 rw-p 00033000 fe:00 332383 /usr/lib/ld-linux-x86-64.so.2\n"
    "7f483c4ac000-7f483c4ad000 r-xp 00000000 00:00 0 \n"
    "7ffd00000000-7ffd00021000 rwxp 00000000 00:00 0  [stack]\n";

// As the unwinder reports them: a range from the first mapping to the last one of each file
// (the memfd included), the vdso by its own name.
const std::vector<ModuleRange> kModules = {
    {"/usr/bin/python3.11", 0x400000, 0xa85000},
    {"/opt/lib/libhigh.so", 0x7f4800000000, 0x7f4800004000},
    {"/memfd:jit (deleted)", 0x7f4800006000, 0x7f4800007000},
    {"[vdso: 4242]", 0x7f482c475000, 0x7f482c477000},
    {"/usr/lib/ld-linux-x86-64.so.2", 0x7f482c477000, 0x7f482c4ac000},
};

// Their program headers (vaddr, offset, file size); the memfd holds no ELF file.
const std::vector<std::vector<LoadSegment>> kLoads = {
    // readelf -l /usr/bin/python3.11 (Debian 12)
    {{0x400000, 0, 0x1e3e8},
     {0x41f000, 0x1f000, 0x2b2289},
     {0x6d2000, 0x2d2000, 0x272968},
     {0x945dc8, 0x544dc8, 0x13e4b0}},
    // Linked with -Ttext-segment=0x10000000; the code and its data share the file's page 0x2000.
    {{0x10000000, 0, 0x800}, {0x10001000, 0x1000, 0x1800}, {0x10003800, 0x2800, 0x700}},
    {},
    {{0, 0, 0x1a15}},
    // readelf -l ld-linux-x86-64.so.2 (Debian 12)
    {{0, 0, 0xd58},
     {0x1000, 0x1000, 0x25111},
     {0x27000, 0x27000, 0x9c7c},
     {0x31900, 0x31900, 0x2810}},
};

struct Case {
  const char* what;
  uint64_t address;
  const char* mappingName;  // of the mapping that holds it; null: none does
  int module;               // its index in kModules; -1: none
  bool placed;              // whether the module's segments give a file address
  uint64_t fileAddress;
};

TEST(ModuleAddressTest, PlacesAnAddressInItsModuleAtItsFileAddress) {
  const std::vector<Mapping> mappings = ParseMappings(kMaps);
  ASSERT_EQ(mappings.size(), 19u);
  const std::vector<Case> cases = {
      // Not position-independent: the file address is the address itself, what
      // addr2line -e python3.11 wants (the address minus the first mapping would be 0x117fc3).
      {"code of an ET_EXEC", 0x517fc3, "/usr/bin/python3.11", 0, true, 0x517fc3},
      {"first page of an ET_EXEC", 0x400040, "/usr/bin/python3.11", 0, true, 0x400040},
      {"data of an ET_EXEC", 0x946010, "/usr/bin/python3.11", 0, true, 0x946010},
      // Bias 0x7f47f0000000, not the first mapping's start.
      {"code of a library linked high", 0x7f4800001234, "/opt/lib/libhigh.so", 1, true, 0x10001234},
      {"code in the piece of a split mapping", 0x7f4800002100, "/opt/lib/libhigh.so", 1, true,
       0x10002100},
      {"data sharing the code's page of the file", 0x7f4800003900, "/opt/lib/libhigh.so", 1, true,
       0x10003900},
      {"ld.so", 0x7f482c4800c3, "/usr/lib/ld-linux-x86-64.so.2", 4, true, 0x90c3},
      {"the vdso", 0x7f482c475a10, "[vdso]", 3, true, 0xa10},
      // Right after a module, and far above the highest one: in anonymous memory, no module.
      {"anonymous memory past a module", 0x7f4800004002, "", -1, false, 0},
      {"anonymous memory above every module", 0x7f483c4ac006, "", -1, false, 0},
      // A mapped file that is no ELF file: the unwinder takes it for a module, its segments
      // do not.
      {"a memfd of generated code", 0x7f4800006010, "/memfd:jit (deleted)", 2, false, 0},
      {"the stack", 0x7ffd00000100, "[stack]", -1, false, 0},
      {"no mapping", 0x1000, nullptr, -1, false, 0},
      {"between mappings", 0x7f4900000000, nullptr, -1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Mapping* mapping = MappingAt(mappings, c.address);
    if (c.mappingName == nullptr) {
      EXPECT_EQ(mapping, nullptr);
      continue;
    }
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(mapping->name, c.mappingName);
    const int module = ModuleOfMapping(*mapping, kModules);
    EXPECT_EQ(module, c.module);
    if (module < 0) continue;
    uint64_t fileAddress = 0;
    EXPECT_EQ(FileAddress(kLoads[module], *mapping, c.address, &fileAddress), c.placed);
    EXPECT_EQ(fileAddress, c.fileAddress);
  }
}

TEST(ModuleAddressTest, AMappingIsOfAModuleOnlyByNameWithinItsRange) {
  const std::vector<ModuleRange> modules = {{"/lib/a.so", 0x10000, 0x20000},
                                            {"[vdso: 7]", 0x30000, 0x32000}};
  const struct {
    Mapping mapping;
    int module;
  } cases[] = {
      {{0x11000, 0x12000, 0x1000, "/lib/a.so"}, 0},
      {{0x10000, 0x20000, 0, "/lib/a.so"}, 0},
      // The same file mapped again elsewhere (read by the program itself) is not that module.
      {{0x40000, 0x41000, 0, "/lib/a.so"}, -1},
      {{0x1f000, 0x21000, 0xf000, "/lib/a.so"}, -1},
      // Another file, or anonymous memory, inside the module's range.
      {{0x11000, 0x12000, 0, "/lib/b.so"}, -1},
      {{0x11000, 0x12000, 0, ""}, -1},
      {{0x30000, 0x32000, 0, "[vdso]"}, 1},
      {{0x30000, 0x32000, 0, "[vvar]"}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mapping.name + " at " + std::to_string(c.mapping.start));
    EXPECT_EQ(ModuleOfMapping(c.mapping, modules), c.module);
  }
}

TEST(ModuleAddressTest, AViewOfTheFileOutsideItsSegmentsHasNoFileAddress) {
  const std::vector<LoadSegment> loads = {{0, 0, 0x800}, {0x1000, 0x1000, 0x500}};
  uint64_t fileAddress = 7;
  // Past the code segment's bytes, in its last page; and a mapping of the file's tail.
  EXPECT_FALSE(FileAddress(loads, {0x5000, 0x6000, 0x1000, "/lib/a.so"}, 0x5600, &fileAddress));
  EXPECT_FALSE(FileAddress(loads, {0x9000, 0xa000, 0x8000, "/lib/a.so"}, 0x9000, &fileAddress));
  EXPECT_FALSE(FileAddress({}, {0x9000, 0xa000, 0, "/memfd:x"}, 0x9000, &fileAddress));
  EXPECT_EQ(fileAddress, 7u);
  EXPECT_TRUE(FileAddress(loads, {0x5000, 0x6000, 0x1000, "/lib/a.so"}, 0x54ff, &fileAddress));
  EXPECT_EQ(fileAddress, 0x14ffu);
}

}  // namespace
