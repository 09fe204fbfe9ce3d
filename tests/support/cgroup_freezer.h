#ifndef ZDV_TESTS_SUPPORT_CGROUP_FREEZER_H_
#define ZDV_TESTS_SUPPORT_CGROUP_FREEZER_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

// A freezer cgroup of the test's own, made on construction, in which processes can be frozen
// so that no signal reaches them, SIGKILL included: what a process asleep in a hung network file
// system or GPU driver shows (its kernel state is "D (disk sleep)"). Only the v1 freezer holds
// a task so; cgroup v2's lets SIGKILL end it, so it makes no process that cannot die.
// Destruction thaws, waits (boundedly) until the processes in it have left, and removes it.
// Needs root, or a v1 freezer hierarchy delegated to this user. Not thread safe.
class CgroupFreezer {
 public:
  CgroupFreezer();
  ~CgroupFreezer();
  CgroupFreezer(const CgroupFreezer&) = delete;
  CgroupFreezer& operator=(const CgroupFreezer&) = delete;

  // Empty when the cgroup was made; else why not, for a test to skip with.
  const std::string& unavailable() const { return whyNot; }

  // Moves pid (all its threads) into the cgroup and freezes it; true once the freezer reports
  // every task in it frozen.
  bool freeze(pid_t pid);
  // Thaws the cgroup; true once the freezer reports it thawed.
  bool thaw();

  // How long call took, run on a thread of its own; -1 when it had not returned within
  // timeoutMs: the cgroup is then thawed, which lets a call that waits on a frozen process for
  // ever return, and only then does this return.
  int64_t msTakenBy(const std::function<void()>& call, int timeoutMs = 20000);

 private:
  // Writes text to the cgroup's file name; false when it was refused.
  bool write(const std::string& name, const std::string& text);
  // Waits until freezer.state reads wanted.
  bool reaches(const std::string& wanted);

  std::string path;  // empty when it was not made
  std::string whyNot;
};

#endif  // ZDV_TESTS_SUPPORT_CGROUP_FREEZER_H_
