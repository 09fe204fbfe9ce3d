/*
 * Finds a child by reading the children list of each thread under /proc, stopping at the first
 * pid.
 */
#include "tests/support/thread_child.h"

#include <dirent.h>

#include <fstream>
#include <string>

pid_t ThreadChild(pid_t process) {
  const std::string tasksPath = "/proc/" + std::to_string(process) + "/task";
  DIR* tasks = opendir(tasksPath.c_str());
  if (tasks == nullptr) return -1;
  pid_t child = -1;
  while (dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream children(tasksPath + "/" + task->d_name + "/children");
    if (children >> child) break;
    // A failed extraction can store 0, so -1 is restored.
    child = -1;
  }
  closedir(tasks);
  return child;
}
