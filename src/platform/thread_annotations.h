// Clang's thread-safety annotations, so that every shared field names its
// lock and a build with -Wthread-safety turns a field used without its lock
// into an error. They compile to nothing elsewhere.
#ifndef KESTREL_PLATFORM_THREAD_ANNOTATIONS_H_
#define KESTREL_PLATFORM_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define THREAD_ANNOTATION(x) __attribute__((x))
#else
#define THREAD_ANNOTATION(x)
#endif

// A type that is a lock.
#define CAPABILITY(name) THREAD_ANNOTATION(capability(name))
// An object that holds a lock from its construction to its destruction.
#define SCOPED_CAPABILITY THREAD_ANNOTATION(scoped_lockable)
// A field read and written only with the lock held.
#define GUARDED_BY(lock) THREAD_ANNOTATION(guarded_by(lock))
// A pointer whose target is read and written only with the lock held.
#define PT_GUARDED_BY(lock) THREAD_ANNOTATION(pt_guarded_by(lock))
// The lock order: this lock is taken only after (or before) those.
#define ACQUIRED_AFTER(...) THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define ACQUIRED_BEFORE(...) THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
// A function called with the lock held, or without it.
#define REQUIRES(...) THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that takes or releases the lock.
#define ACQUIRE(...) THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) THREAD_ANNOTATION(assert_capability(x))

#endif  // KESTREL_PLATFORM_THREAD_ANNOTATIONS_H_
