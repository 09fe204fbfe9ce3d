#ifndef ZDV_CAPTURE_HELPER_THREADS_H_
#define ZDV_CAPTURE_HELPER_THREADS_H_

#include <pthread.h>

#include <cstddef>
#include <vector>

// Jobs handed to threads of their own while the caller goes on with other work. A job whose
// thread cannot be started runs on the caller's thread when it is joined, so its work is done
// either way. The destructor joins every job not joined yet. One owner starts and joins; a
// job's argument must outlive its join.
class HelperThreads {
 public:
  using Job = void* (*)(void*);

  HelperThreads() = default;
  virtual ~HelperThreads();
  HelperThreads(const HelperThreads&) = delete;
  HelperThreads& operator=(const HelperThreads&) = delete;

  // Starts job(argument) and returns its index for join.
  size_t start(Job job, void* argument);
  // Returns once job i has run; a second join of it does nothing.
  void join(size_t i);

 private:
  struct Started {
    Job job;
    void* argument;
    pthread_t thread;
    bool running;  // on its own thread, not joined yet
    bool done;
  };
  std::vector<Started> jobs;
};

#endif  // ZDV_CAPTURE_HELPER_THREADS_H_
