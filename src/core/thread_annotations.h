// Clang's thread-safety annotations, so shared fields name their lock. They
// compile to nothing elsewhere.
#ifndef KESTREL_CORE_THREAD_ANNOTATIONS_H_
#define KESTREL_CORE_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define GUARDED_BY(x) __attribute__((guarded_by(x)))
#else
#define GUARDED_BY(x)
#endif

#endif  // KESTREL_CORE_THREAD_ANNOTATIONS_H_
