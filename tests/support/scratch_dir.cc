/*
 * Makes a uniquely named directory, writes files into it and empties and removes it on
 * destruction; an empty path marks failure and turns the cleanup off.
 */
#include "tests/support/scratch_dir.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

ScratchDir::ScratchDir() {
  char pattern[] = "/tmp/zdv-scratch-XXXXXX";
  // Replaces the X's in place, hence a writable array.
  if (mkdtemp(pattern) == nullptr) {
    std::fprintf(stderr, "ScratchDir: mkdtemp failed: %s\n", std::strerror(errno));
    return;
  }
  path = pattern;
}

ScratchDir::~ScratchDir() {
  if (!made()) return;
  // Only the directory's own entries: files that the test and its targets created in it.
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  // Unlinking waits until the listing is complete. A subdirectory survives unlink, and rmdir then
  // leaves the directory standing.
  for (const std::string& name : names) unlink(file(name).c_str());
  rmdir(path.c_str());
}

std::string ScratchDir::writeFile(const std::string& name, const std::string& text,
                                  int mode) const {
  std::string target = file(name);
  {
    std::ofstream out(target, std::ios::binary);
    out << text;
  }
  // Runs after the stream has closed, and sets the mode regardless of the umask.
  chmod(target.c_str(), mode);
  return target;
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}
