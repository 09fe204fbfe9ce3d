// Exports its one function under a symbol version set by .symver, as the C library does, so
// that its symbol table names the function "versioned_crash@@ZDV_1".
#include "versioned_library.h"

// Read at run time, so the compiler can neither see the bad store nor fold it away.
int* volatile versioned_null_pointer = 0;

__attribute__((noinline)) int versioned_crash_1(int value) {
  *versioned_null_pointer = value;
  return value + 1;
}
__asm__(".symver versioned_crash_1, versioned_crash@@ZDV_1");
