#include "core/tls_key_mode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

std::string TlsKeyModeWarning(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return std::string();
  const bool others = (info.st_mode & S_IROTH) != 0;
  // A key of another owner (root) that the launcher reads through its group is the deliberate
  // way to share it with a service user; on the launcher's own key the group share is not.
  const bool group = (info.st_mode & S_IRGRP) != 0 && info.st_uid == geteuid();
  if (!others && !group) return std::string();
  char mode[8];
  snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(info.st_mode & 07777));
  return "The TLS key " + path + " is readable by " + (others ? "others" : "its group") +
         " (mode " + mode + "); keep it to its owner (chmod 600)";
}
