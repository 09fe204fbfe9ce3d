#ifndef ZDV_LOG_THREAD_ANNOTATIONS_H_
#define ZDV_LOG_THREAD_ANNOTATIONS_H_

// Which mutex guards what, and which a function needs held, written where the members and
// functions are declared so that clang (-Wthread-safety) checks every access at compile time.
// Other compilers see nothing. Use them with the Mutex of log/mutex.h: std::mutex carries none.

#if defined(__clang__)
#define ZDV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZDV_THREAD_ANNOTATION(x)
#endif

// On a class: its objects are locks.
#define CAPABILITY(name) ZDV_THREAD_ANNOTATION(capability(name))
// On a class: its objects hold a lock for their lifetime (RAII).
#define SCOPED_CAPABILITY ZDV_THREAD_ANNOTATION(scoped_lockable)

// On a member: read and written only with mutex held.
#define GUARDED_BY(mutex) ZDV_THREAD_ANNOTATION(guarded_by(mutex))
// On a pointer member: what it points to is read and written only with mutex held.
#define PT_GUARDED_BY(mutex) ZDV_THREAD_ANNOTATION(pt_guarded_by(mutex))

// On a function: called only with these held, or only with them not held (it takes them).
#define REQUIRES(...) ZDV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) ZDV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// On a function: returns holding these (no argument: the object itself), or having let them go.
#define ACQUIRE(...) ZDV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZDV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// On a function: returns a reference to this mutex, which the caller may then lock.
#define RETURN_CAPABILITY(mutex) ZDV_THREAD_ANNOTATION(lock_returned(mutex))

#endif  // ZDV_LOG_THREAD_ANNOTATIONS_H_
