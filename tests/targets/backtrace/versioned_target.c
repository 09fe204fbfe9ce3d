// Crashes in the versioned library's function.
#include "versioned_library.h"

int main(void) { return versioned_crash(1); }
