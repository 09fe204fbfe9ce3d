#ifndef ZDV_TESTS_SUPPORT_SANITIZED_H_
#define ZDV_TESTS_SUPPORT_SANITIZED_H_

// ZDV_SANITIZED is defined when this build runs under AddressSanitizer or ThreadSanitizer,
// which hold freed memory back and reserve far more address space than the program uses: tests
// of resident memory and address-space limits do not hold there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZDV_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZDV_SANITIZED 1
#endif
#endif

#endif  // ZDV_TESTS_SUPPORT_SANITIZED_H_
