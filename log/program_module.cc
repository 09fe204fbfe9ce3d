/*
 * Builds an absolute path from the running executable's folder, loads the module there and looks
 * up one symbol in it.
 */
#include "log/program_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace {

// The folder of the running program, with its final slash; empty when unknown.
std::string ProgramFolder() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return std::string();
  // readlink adds no terminating null, so the length it returns bounds the text.
  const std::string program(path, static_cast<size_t>(length));
  // Keeps the slash: "/opt/bin/run" gives "/opt/bin/".
  return program.substr(0, program.rfind('/') + 1);
}

}  // namespace

void* LoadProgramModuleEntry(const char* relativePath, const char* entry, std::string* error) {
  const std::string path = ProgramFolder() + relativePath;
  // RTLD_NOW makes an unresolved function fail here, not at its first call.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    // Reading dlerror clears it, so it is called once and kept.
    const char* reason = dlerror();
    *error = "cannot load " + path + (reason != nullptr ? std::string(": ") + reason : "");
    return nullptr;
  }
  void* found = dlsym(module, entry);
  if (found == nullptr) *error = path + " has no " + entry;
  return found;
}
