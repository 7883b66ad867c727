/*
 * Holds the version text as one constant, shared across including files.
 */
#ifndef KESTREL_CORE_VERSION_H_
#define KESTREL_CORE_VERSION_H_

inline constexpr const char kVersion[] = "1.0.0";

#endif  // KESTREL_CORE_VERSION_H_
