#ifndef ZDV_TESTS_SUPPORT_WAIT_UNTIL_H_
#define ZDV_TESTS_SUPPORT_WAIT_UNTIL_H_

#include <functional>

// Polls condition every pollMs until it holds or timeoutMs has passed; returns its last
// result, so a condition that comes true at the deadline still counts.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs, int pollMs = 10);

#endif  // ZDV_TESTS_SUPPORT_WAIT_UNTIL_H_
