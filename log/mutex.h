#ifndef ZDV_LOG_MUTEX_H_
#define ZDV_LOG_MUTEX_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "log/thread_annotations.h"

// A std::mutex that clang's thread-safety analysis knows as a lock (libstdc++'s carries no
// annotations), so that members can be GUARDED_BY it. Not recursive.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex.lock(); }
  void unlock() RELEASE() { mutex.unlock(); }

 private:
  friend class CondVar;
  std::mutex mutex;
};

// Holds a Mutex from construction to destruction; unlock and lock let it go for a while
// in between (for a call that must not run under it).
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex* mutex) ACQUIRE(mutex) : mutex(mutex) { mutex->lock(); }
  ~MutexLock() RELEASE() {
    if (held) mutex->unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void unlock() RELEASE() {
    mutex->unlock();
    held = false;
  }
  void lock() ACQUIRE() {
    mutex->lock();
    held = true;
  }

 private:
  Mutex* const mutex;
  bool held = true;
};

// A std::condition_variable that waits on a Mutex the caller holds. Each wait lets the mutex
// go while it sleeps and holds it again when it returns, which may be without a notify (a
// spurious wake-up): the caller waits in a loop on its condition.
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void wait(Mutex& mutex) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex, std::adopt_lock);
    condition.wait(lock);
    lock.release();  // the caller's to unlock
  }
  // False once deadline has passed; true when woken before it.
  bool waitUntil(Mutex& mutex, std::chrono::steady_clock::time_point deadline) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex, std::adopt_lock);
    const std::cv_status status = condition.wait_until(lock, deadline);
    lock.release();
    return status == std::cv_status::no_timeout;
  }

  void notifyOne() { condition.notify_one(); }
  void notifyAll() { condition.notify_all(); }

 private:
  std::condition_variable condition;
};

#endif  // ZDV_LOG_MUTEX_H_
