#include "capture/helper_threads.h"

HelperThreads::~HelperThreads() {
  for (size_t i = 0; i < jobs.size(); ++i) join(i);
}

size_t HelperThreads::start(Job job, void* argument) {
  Started started{job, argument, pthread_t{}, false, false};
  started.running = pthread_create(&started.thread, nullptr, job, argument) == 0;
  jobs.push_back(started);
  return jobs.size() - 1;
}

void HelperThreads::join(size_t i) {
  Started& started = jobs[i];
  if (started.done) return;
  if (started.running) {
    pthread_join(started.thread, nullptr);
  } else {
    started.job(started.argument);
  }
  started.done = true;
}
