// Lock contracts that Clang's thread-safety analysis checks
// (-Wthread-safety); other compilers ignore them.
//
//   Mutex mutex_;
//   int count_ ULED_GUARDED_BY(mutex_);
//   void Grow() ULED_REQUIRES(mutex_);
#pragma once

#if defined(__clang__)
// A list such as requires_capability(a, b) keeps its own parentheses, so its commas do not split
// the single argument `x`.
#define ULED_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ULED_THREAD_ANNOTATION(x)
#endif

#define ULED_CAPABILITY(x) ULED_THREAD_ANNOTATION(capability(x))
#define ULED_SCOPED_CAPABILITY ULED_THREAD_ANNOTATION(scoped_lockable)
#define ULED_GUARDED_BY(x) ULED_THREAD_ANNOTATION(guarded_by(x))
// For a pointer: guards what it points to, where ULED_GUARDED_BY guards the variable itself.
#define ULED_PT_GUARDED_BY(x) ULED_THREAD_ANNOTATION(pt_guarded_by(x))
#define ULED_REQUIRES(...) ULED_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ULED_EXCLUDES(...) ULED_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// With no argument, as on ReentrantLock::lock(), the capability is the object whose method carries
// it.
#define ULED_ACQUIRE(...) ULED_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ULED_RELEASE(...) ULED_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The first argument is the return value that means the lock was taken: `true` for
// ReentrantLock::try_lock.
#define ULED_TRY_ACQUIRE(...) ULED_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ULED_RETURN_CAPABILITY(x) ULED_THREAD_ANNOTATION(lock_returned(x))
#define ULED_NO_THREAD_SAFETY_ANALYSIS ULED_THREAD_ANNOTATION(no_thread_safety_analysis)
