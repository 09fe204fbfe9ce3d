// The library of module_offset_target: a NULL write one call deep.
#include "module_offset.h"

int* volatile library_null_pointer = 0;

static NOINLINE int library_leaf(int value) {
  *library_null_pointer = value;
  return value + 1;
}

NOINLINE int library_top(int value) { return library_leaf(value * 3) + 1; }
