#ifndef ZDV_CAPTURE_FREE_HEAP_RETURN_H_
#define ZDV_CAPTURE_FREE_HEAP_RETURN_H_

// Gives the heap's free pages back to the system. The PNG workers free buffers of a few hundred
// KiB each on threads of their own, and the allocator keeps them in each thread's arena (its
// threshold for mapping such blocks apart rises with every one freed), so an idle launcher would
// hold them for good. For a launcher gone idle; it walks every arena.
void ReturnFreeHeapPages();

#endif  // ZDV_CAPTURE_FREE_HEAP_RETURN_H_
