// A property that does not hold must stop the fuzzer with the input saved, so
// a failed check aborts rather than returning an error code libFuzzer would
// ignore.
#ifndef KESTREL_FUZZ_COMMON_FUZZ_CHECK_H_
#define KESTREL_FUZZ_COMMON_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void fuzzCheckFailed(const char* condition, const char* file,
                                         int line) {
  std::fprintf(stderr, "\n*** property broken at %s:%d: %s\n", file, line, condition);
  std::abort();
}

#define FUZZ_CHECK(condition)                                              \
  do {                                                                     \
    if (!(condition)) fuzzCheckFailed(#condition, __FILE__, __LINE__);     \
  } while (0)

#endif  // KESTREL_FUZZ_COMMON_FUZZ_CHECK_H_
