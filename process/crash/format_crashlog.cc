/*
 * Turns a crash snapshot and the target's memory into the text of a crash log in a CrashlogBuffer.
 * Formatter appends the register header, a stack dump, the library lines from the memory map, and
 * hex blocks of the memory that registers and stack words point to. The order matters: the
 * registers and then the stack dump fill the shared DumpRanges, which the last section walks. Rows
 * are built in local arrays by the Put helpers, which return the new end of the text and write no
 * terminator.
 */
#include "process/crash/format_crashlog.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "log/logger.h"
#include "process/crash/dump_ranges.h"
#include "process/crash/maps_parser.h"

namespace {

constexpr uint64_t kStackRows = 512;
// 8192 bytes. This bounds the values that addDumpRange skips, so it has to match what the stack
// dump prints.
constexpr uint64_t kStackBytes = kStackRows * 16;
constexpr uint64_t kCodeHalfWidth = 16;
constexpr uint64_t kDataHalfWidth = 1024;
constexpr uint64_t kPageSize = 4096;
// Room for the header with the longest executable path that is read.
constexpr size_t kHeaderCapacity = 8192;

// The longest row: a 16-digit address, two words, the stand-in for a missing word and the
// character column.
constexpr size_t kRowCapacity = 160;

// The conversions must stay in the order of the arguments in appendHeader. rip is passed twice,
// for the signal line and for RIP.
const char kHeaderFormat[] =
    "QUARN-CRASHLOG V1 launcher Linux-x86_64\r\n"
    "%s got signal %d at address %012lX\n"
    "\n"
    "Registers:\n"
    "RAX=%016lX   RBX=%016lX   RCX=%016lX\n"
    "RDX=%016lX   RSI=%016lX   RDI=%016lX\n"
    " R8=%016lX    R9=%016lX   R10=%016lX\n"
    "R11=%016lX   R12=%016lX   R13=%016lX\n"
    "R14=%016lX   R15=%016lX   RBP=%016lX\n"
    "RSP=%016lX   RIP=%016lX FLAGS=%08X\n"
    "FPU stack:\n"
    "st(0)=%04X%016lX st(1)=%04X%016lX st(2)=%04X%016lX\n"
    "st(3)=%04X%016lX st(4)=%04X%016lX st(5)=%04X%016lX\n"
    "st(6)=%04X%016lX st(7)=%04X%016lX SW=%04X CW=%04X\n"
    " XMM0=%016lX%016lX  XMM1=%016lX%016lX\n"
    " XMM2=%016lX%016lX  XMM3=%016lX%016lX\n"
    " XMM4=%016lX%016lX  XMM5=%016lX%016lX\n"
    " XMM6=%016lX%016lX  XMM7=%016lX%016lX\n"
    " XMM8=%016lX%016lX  XMM9=%016lX%016lX\n"
    "XMM10=%016lX%016lX XMM11=%016lX%016lX\n"
    "XMM12=%016lX%016lX XMM13=%016lX%016lX\n"
    "XMM14=%016lX%016lX XMM15=%016lX%016lX\n"
    "\n"
    "Stack dump:\n";

// Upper-case hex, zero-padded to width, longer when the value needs more digits (as printf).
char* PutHex(char* out, uint64_t value, int width) {
  static const char kDigits[] = "0123456789ABCDEF";
  char digits[16];
  int count = 0;
  // A do loop, so that zero still yields one digit. Digits come out lowest first: 0x1A3 with width
  // 4 is stored as 3, A, 1, then one 0 is padded and the digits are copied backwards, giving 01A3.
  do {
    digits[count++] = kDigits[value & 15];
    value >>= 4;
  } while (value != 0);
  for (int i = count; i < width; ++i) {
    *out++ = '0';
  }
  while (count > 0) {
    *out++ = digits[--count];
  }
  return out;
}

// Copies text into a row byte by byte. A memcpy there would be a checked copy in fortified
// builds, for which the compiler tracks the row's remaining room through every digit written
// before it: in the memory dumps that tracking costs as much as the formatting itself.
char* PutText(char* out, const char* text) {
  while (*text != '\0') *out++ = *text++;
  return out;
}

// isprint of the C locale, which the launcher never changes.
char Printable(uint8_t byte) { return byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.'; }

// The character column: a space, one character per byte, a line feed.
char* PutCharacters(char* out, const uint8_t* bytes, size_t count) {
  *out++ = ' ';
  for (size_t i = 0; i < count; ++i) {
    *out++ = Printable(bytes[i]);
  }
  *out++ = '\n';
  return out;
}

struct X87Slot {
  uint16_t exponent;  // sign and exponent
  uint64_t significand;
};

// Each register has a 16-byte slot with its value in the first 10 bytes; the padding after them is
// left out.
X87Slot X87Register(const user_fpregs_struct& fp, int index) {
  const uint8_t* slot = reinterpret_cast<const uint8_t*>(fp.st_space) + size_t{16} * index;
  X87Slot value;
  memcpy(&value.significand, slot, 8);
  memcpy(&value.exponent, slot + 8, 2);
  return value;
}

// The upper half first, so the register reads as one 128-bit number.
void XmmRegister(const user_fpregs_struct& fp, int index, uint64_t* upper, uint64_t* lower) {
  const uint8_t* slot = reinterpret_cast<const uint8_t*>(fp.xmm_space) + size_t{16} * index;
  memcpy(lower, slot, 8);
  memcpy(upper, slot + 8, 8);
}

// Keeps references and pointers to the caller's objects, so it must not outlive them. maps is
// parsed in the constructor because addDumpRange looks up executable regions from the first
// register on.
class Formatter {
 public:
  Formatter(const CrashSnapshot& snapshot, MemoryReader* memory, CrashlogBuffer* buffer)
      : snapshot(snapshot),
        regs(snapshot.crashed().registers),
        memory(memory),
        buffer(buffer),
        maps(ParseMaps(snapshot.maps)) {}

  uint64_t write() {
    const uint64_t headerValues[] = {regs.rax, regs.rbx, regs.rcx, regs.rdx, regs.rsi, regs.rdi,
                                     regs.r8,  regs.r9,  regs.r10, regs.r11, regs.r12, regs.r13,
                                     regs.r14, regs.r15, regs.rbp, regs.rsp, regs.rip};
    for (uint64_t value : headerValues) {
      addDumpRange(value);
    }
    if (!appendHeader()) {
      Logger::instance().consoleWriter().write(ConsoleStream::kError,
                                               "WriteCrashlog: No register text\n");
      return 0;
    }
    appendStackDump();
    appendLibraries();
    appendMemoryDumps();
    return buffer->length();
  }

 private:
  bool appendHeader();
  void appendStackDump();
  void appendLibraries();
  void appendMemoryDumps();
  void appendMemoryBlock(const AddressRange& range);
  // Writes the row at address into row; returns its end and how many bytes were read.
  char* memoryRow(uint64_t address, char* row, size_t* bytesRead);
  void addDumpRange(uint64_t value);
  bool inExecutableRegion(uint64_t value) const;

  void append(const char* begin, const char* end) {
    buffer->append(begin, static_cast<uint64_t>(end - begin));
  }
  void append(const char* text) { buffer->append(text, strlen(text)); }

  const CrashSnapshot& snapshot;
  const user_regs_struct& regs;
  MemoryReader* memory;
  CrashlogBuffer* buffer;
  MapsInfo maps;
  DumpRanges dumps;
};

bool Formatter::appendHeader() {
  // With nothrow, a failed allocation becomes a false return instead of an exception while a crash
  // is being logged.
  std::unique_ptr<char[]> text(new (std::nothrow) char[kHeaderCapacity]);
  if (!text) {
    return false;
  }
  const user_fpregs_struct& fp = snapshot.crashed().fpRegisters;
  X87Slot st[8];
  for (int i = 0; i < 8; ++i) {
    st[i] = X87Register(fp, i);
  }
  uint64_t xu[16];
  uint64_t xl[16];
  for (int i = 0; i < 16; ++i) {
    XmmRegister(fp, i, &xu[i], &xl[i]);
  }
  const char* program = snapshot.executablePath.empty() ? "quarn" : snapshot.executablePath.c_str();
  // The casts give the variadic call the unsigned long that %lX expects, whichever integer type
  // the register struct declares.
  int length = snprintf(
      text.get(), kHeaderCapacity, kHeaderFormat, program, snapshot.signal,
      static_cast<uint64_t>(regs.rip), static_cast<uint64_t>(regs.rax),
      static_cast<uint64_t>(regs.rbx), static_cast<uint64_t>(regs.rcx),
      static_cast<uint64_t>(regs.rdx), static_cast<uint64_t>(regs.rsi),
      static_cast<uint64_t>(regs.rdi), static_cast<uint64_t>(regs.r8),
      static_cast<uint64_t>(regs.r9), static_cast<uint64_t>(regs.r10),
      static_cast<uint64_t>(regs.r11), static_cast<uint64_t>(regs.r12),
      static_cast<uint64_t>(regs.r13), static_cast<uint64_t>(regs.r14),
      static_cast<uint64_t>(regs.r15), static_cast<uint64_t>(regs.rbp),
      static_cast<uint64_t>(regs.rsp), static_cast<uint64_t>(regs.rip),
      static_cast<unsigned>(regs.eflags & 0xFFFFFFFFu), st[0].exponent, st[0].significand,
      st[1].exponent, st[1].significand, st[2].exponent, st[2].significand, st[3].exponent,
      st[3].significand, st[4].exponent, st[4].significand, st[5].exponent, st[5].significand,
      st[6].exponent, st[6].significand, st[7].exponent, st[7].significand, fp.swd, fp.cwd, xu[0],
      xl[0], xu[1], xl[1], xu[2], xl[2], xu[3], xl[3], xu[4], xl[4], xu[5], xl[5], xu[6], xl[6],
      xu[7], xl[7], xu[8], xl[8], xu[9], xl[9], xu[10], xl[10], xu[11], xl[11], xu[12], xl[12],
      xu[13], xl[13], xu[14], xl[14], xu[15], xl[15]);
  // snprintf returns the length the whole text needs, so a value at or above the capacity means
  // the text was cut.
  if (length < 0 || static_cast<size_t>(length) >= kHeaderCapacity) {
    return false;
  }
  append(text.get(), text.get() + length);
  return true;
}

void Formatter::appendStackDump() {
  // Rounds down to a multiple of 4: rsp 0x1006 starts the dump at 0x1004. Words follow every 8
  // bytes from there, and a frame address off this grid gets no mark.
  uint64_t address = regs.rsp & ~uint64_t{3};
  uint64_t frame = regs.rbp;
  char row[kRowCapacity];
  for (uint64_t i = 0; i < kStackRows; ++i, address += 16) {
    uint64_t words[2];
    char* out = row;
    // An unreadable first word ends the dump with a line holding one space. The null pointer is
    // never read, as the count is 0.
    if (!memory->readWord(address, &words[0])) {
      out = PutCharacters(out, nullptr, 0);
      append(row, out);
      return;
    }
    out = PutHex(out, address, 12);
    *out++ = ' ';
    int read = 0;
    for (int w = 0; w < 2; ++w) {
      uint64_t wordAddress = address + uint64_t{8} * w;
      if (w == 1 && !memory->readWord(wordAddress, &words[1])) {
        break;
      }
      ++read;
      // Code that keeps frame pointers stores the caller's rbp at the address in rbp, so following
      // the word marks the next frame too. With rbp at 0x100C and 0x101C stored there, both
      // addresses are marked. A link to a lower address ends the marks, since the dump only moves
      // upwards.
      if (wordAddress == frame) {
        *out++ = '>';
        frame = words[w];
      } else {
        *out++ = ' ';
      }
      out = PutHex(out, words[w], 16);
      *out++ = ' ';
      addDumpRange(words[w]);
    }
    if (read == 1) {
      out = PutText(out, "          \n");
    }
    out = PutCharacters(out, reinterpret_cast<const uint8_t*>(words), size_t{8} * read);
    append(row, out);
    if (read == 1) {
      return;
    }
  }
}

void Formatter::appendLibraries() {
  append("\nUsed Libraries:\n\n");
  for (const std::string& line : maps.libraryLines) {
    buffer->append(line.data(), line.size());
  }
}

void Formatter::appendMemoryDumps() {
  append("\nMemory dumps:");
  for (const AddressRange& range : dumps.ranges()) {
    appendMemoryBlock(range);
  }
}

void Formatter::appendMemoryBlock(const AddressRange& range) {
  uint64_t address = range.start;
  uint64_t word;
  bool past = false;
  // The start may lie below the mapping that the value points into. If 0x1FFFFD00 is unreadable,
  // the dump moves to 0x20000000. Only this one page boundary is tried, and if it is at or beyond
  // range.end, the block is just its empty line.
  if (!memory->readWord(address, &word)) {
    uint64_t next = (address & ~(kPageSize - 1)) + kPageSize;
    past = next == 0;  // no page above the top of the address space
    address = next;
  }
  append("\n");
  char row[kRowCapacity];
  while (!past && address < range.end) {
    size_t bytesRead = 0;
    char* out = memoryRow(address, row, &bytesRead);
    append(row, out);
    if (bytesRead < 16) {
      return;
    }
    address += 16;
    // The row at 0xFFFFFFFFFFFFFFF0 is followed by address 0, which is below range.end and would
    // restart the dump at the bottom of memory.
    past = address == 0;
  }
}

char* Formatter::memoryRow(uint64_t address, char* row, size_t* bytesRead) {
  uint8_t bytes[16];
  char* out = row;
  size_t read = 0;
  for (int group = 0; group < 4; ++group) {
    uint64_t word;
    // Each read covers 8 bytes though only the low 4 are shown, so a group also counts as missing
    // when just the 4 bytes after it are unreadable.
    if (!memory->readWord(address + uint64_t{4} * group, &word)) {
      if (group == 0) {
        break;
      }
      out = PutText(out, "             \n");
      continue;
    }
    if (group == 0) {
      out = PutHex(out, address, 12);
      *out++ = ' ';
      *out++ = ' ';
    }
    // Filled at read, not at the group's own offset, so the character column holds just the bytes
    // that were read. The shifts take the lowest byte first, which is memory order on x86-64.
    for (int i = 0; i < 4; ++i) bytes[read + i] = static_cast<uint8_t>(word >> (8 * i));
    for (int i = 0; i < 4; ++i) {
      out = PutHex(out, bytes[read + i], 2);
      *out++ = ' ';
    }
    *out++ = ' ';
    read += 4;
  }
  *bytesRead = read;
  return PutCharacters(out, bytes, read);
}

// Nothing tells a pointer from a plain number here, so readability decides: a value whose aligned
// word can't be read adds no range.
void Formatter::addDumpRange(uint64_t value) {
  // The stack dump covers these bytes. The first comparison keeps the subtraction from wrapping
  // for values below rsp.
  if (value >= regs.rsp && value - regs.rsp < kStackBytes) {
    return;
  }
  uint64_t word;
  if (!memory->readWord(value & ~uint64_t{3}, &word)) {
    return;
  }
  // In an executable region, 0x400800 gives the range 0x4007F0 to 0x400810, which is two rows; as
  // data it would give 128.
  uint64_t half = inExecutableRegion(value) ? kCodeHalfWidth : kDataHalfWidth;
  // Clamped at the ends of the address space instead of wrapping around.
  uint64_t start = value < half ? 0 : value - half;
  uint64_t end = value > std::numeric_limits<uint64_t>::max() - half
                     ? std::numeric_limits<uint64_t>::max()
                     : value + half;
  dumps.add({start, end});
}

bool Formatter::inExecutableRegion(uint64_t value) const {
  for (const AddressRange& region : maps.executableRegions) {
    if (region.contains(value)) {
      return true;
    }
  }
  return false;
}

}  // namespace

uint64_t FormatCrashlog(const CrashSnapshot& snapshot, MemoryReader* memory,
                        CrashlogBuffer* buffer) {
  return Formatter(snapshot, memory, buffer).write();
}
