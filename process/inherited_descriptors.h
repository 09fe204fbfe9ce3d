#ifndef ZDV_PROCESS_INHERITED_DESCRIPTORS_H_
#define ZDV_PROCESS_INHERITED_DESCRIPTORS_H_

// Marks every descriptor above standard error close-on-exec, so that a program executed next
// starts with standard input, output and error only, whatever this process was handed by its
// own parent. Async-signal-safe, and writes no memory but its own stack and errno, so it may
// run between vfork and exec. Returns false when some descriptor may have been left open.
bool CloseInheritedDescriptors();

// The same by walking /proc/self/fd, for kernels without close_range's close-on-exec flag.
bool CloseListedDescriptors();

#endif  // ZDV_PROCESS_INHERITED_DESCRIPTORS_H_
