#ifndef ZDV_PROCESS_ORPHAN_REAPER_H_
#define ZDV_PROCESS_ORPHAN_REAPER_H_

#include <memory>
#include <thread>

#include "log/mutex.h"

// In a process that adopts orphans (BecomeChildSubreaper), collects every adopted orphan soon
// after it ends, on a thread of its own, whatever the request loop is doing: a target that
// starts short jobs in the background would otherwise fill the machine's pid space with
// zombies while the driver is silent.
//
// The system hands orphans to the main thread; the target is a child of its monitor thread,
// which outlives it, so the main thread's children are orphans only. Each is collected by a
// pidfd taken before it is confirmed a child of the main thread again, so a pid that ended and
// came back as the target's is never touched; a stop is never collected, only an end.
//
// Thread safety: made and destroyed on one thread; the reaping thread reads only the stop flag.
class OrphanReaper {
 public:
  // Starts the reaping thread on a fully built reaper.
  static std::unique_ptr<OrphanReaper> start();
  // Stops and joins the reaping thread.
  ~OrphanReaper();
  OrphanReaper(const OrphanReaper&) = delete;
  OrphanReaper& operator=(const OrphanReaper&) = delete;

 private:
  OrphanReaper() = default;
  void run() EXCLUDES(lock);

  Mutex lock;
  CondVar woken;
  bool stopping GUARDED_BY(lock) = false;
  std::thread thread;
};

#endif  // ZDV_PROCESS_ORPHAN_REAPER_H_
