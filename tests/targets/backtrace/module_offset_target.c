// A NULL write one call deep, in the executable (its first argument "executable") or in its
// library ("library"). Built so that neither module's file addresses are its distances from its
// first mapping: see this folder's CMakeLists.txt.
#include <string.h>

#include "module_offset.h"

int* volatile executable_null_pointer = 0;
volatile int sink;

static NOINLINE int executable_leaf(int value) {
  *executable_null_pointer = value;
  return value + 1;
}

NOINLINE int executable_top(int value) { return executable_leaf(value * 3) + 1; }

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "executable";
  sink = strcmp(mode, "library") == 0 ? library_top(1) : executable_top(1);
  return 3;
}
