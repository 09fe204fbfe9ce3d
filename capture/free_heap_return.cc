#include "capture/free_heap_return.h"

#include <malloc.h>

void ReturnFreeHeapPages() { malloc_trim(0); }
