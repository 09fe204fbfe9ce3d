#ifndef ZDV_LOG_RETRY_ON_EINTR_H_
#define ZDV_LOG_RETRY_ON_EINTR_H_

#include <cerrno>

// Repeats a system call for as long as a signal interrupts it before it did anything, so
// that a stray signal is never mistaken for a failure. call returns -1 with errno on error.
template <typename Call>
auto RetryOnEintr(Call call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

#endif  // ZDV_LOG_RETRY_ON_EINTR_H_
