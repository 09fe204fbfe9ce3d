#ifndef ZDV_LOG_PROGRAM_MODULE_H_
#define ZDV_LOG_PROGRAM_MODULE_H_

#include <string>

// The entry point named entry of the module at relativePath from the folder of the running
// program (the same in the build tree as installed), or null, with *error saying why, when the
// module cannot be loaded or has no such entry. The module stays loaded for the rest of the
// process, since what its entry makes runs its code.
void* LoadProgramModuleEntry(const char* relativePath, const char* entry, std::string* error);

#endif  // ZDV_LOG_PROGRAM_MODULE_H_
