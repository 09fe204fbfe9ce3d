// What clang's -Wthread-safety must accept and refuse with log/mutex.h; compiled by
// cmake/check_thread_annotations.cmake, never built into a program. As it is, every lock is
// used as its annotations say, and the file must compile; each ZDV_CASE_<name> adds one fault,
// which must fail it.
#include <chrono>

#include "log/mutex.h"

namespace {

class Account {
 public:
  int balance() EXCLUDES(mutex) {
    MutexLock lock(&mutex);
#if defined(ZDV_CASE_excludes_held)
    audit();
#endif
    return value;
  }

  void deposit(int amount) EXCLUDES(mutex) {
    MutexLock lock(&mutex);
    add(amount);
    lock.unlock();
#if defined(ZDV_CASE_access_after_unlock)
    ++value;
#endif
    audit();
    lock.lock();
    ++history;
    changed.notifyAll();
  }

  // Waits until the balance reaches at least amount, or until deadline.
  bool waitFor(int amount, std::chrono::steady_clock::time_point deadline) EXCLUDES(mutex) {
    MutexLock lock(&mutex);
    while (value < amount) {
      if (!changed.waitUntil(mutex, deadline)) return value >= amount;
    }
    while (history == 0) changed.wait(mutex);
    return true;
  }

  Mutex& historyMutex() RETURN_CAPABILITY(historyLock) { return historyLock; }
  void record() REQUIRES(historyLock) { *log += 1; }

  int unguardedRead() {
#if defined(ZDV_CASE_read_unguarded)
    return value;
#else
    return 0;
#endif
  }

  void unguardedCalls() {
#if defined(ZDV_CASE_write_unguarded)
    history = 0;
#endif
#if defined(ZDV_CASE_pointee_unguarded)
    *log = 0;
#endif
#if defined(ZDV_CASE_requires_unheld)
    add(1);
#endif
#if defined(ZDV_CASE_wait_unheld)
    changed.wait(mutex);
#endif
#if defined(ZDV_CASE_lock_kept)
    mutex.lock();
#endif
  }

  void wrongLock() {
#if defined(ZDV_CASE_wrong_mutex)
    MutexLock lock(&historyLock);
    ++value;
#endif
  }

 private:
  void add(int amount) REQUIRES(mutex) { value += amount; }
  void audit() EXCLUDES(mutex) {}

  Mutex mutex;
  CondVar changed;
  int value GUARDED_BY(mutex) = 0;
  int history GUARDED_BY(mutex) = 0;
  Mutex historyLock;
  int entries = 0;
  int* const log PT_GUARDED_BY(historyLock) = &entries;
};

}  // namespace

int main() {
  Account account;
  account.deposit(2);
  {
    MutexLock lock(&account.historyMutex());
    account.record();
  }
#if defined(ZDV_CASE_returned_unheld)
  account.record();
#endif
  account.unguardedCalls();
  account.wrongLock();
  const bool reached = account.waitFor(1, std::chrono::steady_clock::now());
  return reached ? account.balance() - account.unguardedRead() : 1;
}
