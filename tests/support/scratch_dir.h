#ifndef ZDV_TESTS_SUPPORT_SCRATCH_DIR_H_
#define ZDV_TESTS_SUPPORT_SCRATCH_DIR_H_

#include <string>

// A fresh directory of its own under /tmp, removed with the files in it on destruction.
// When it cannot be made, made() is false and nothing is ever removed: a test asserts made()
// before it uses the directory. Not thread safe.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  bool made() const { return !path.empty(); }
  // REQUIRES: made().
  std::string file(const std::string& name) const { return path + "/" + name; }
  // Writes text to the file name with mode; returns its path. REQUIRES: made().
  std::string writeFile(const std::string& name, const std::string& text, int mode) const;

 private:
  std::string path;  // empty when mkdtemp failed
};

bool FileExists(const std::string& path);
// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);

#endif  // ZDV_TESTS_SUPPORT_SCRATCH_DIR_H_
