// POSIX errors turned into text once, for the POSIX half of the platform
// layer only.
#ifndef KESTREL_PLATFORM_POSIX_ERROR_H_
#define KESTREL_PLATFORM_POSIX_ERROR_H_

#include <string>

namespace platform {

// "<what>: <the system's description of errno value `error`>".
std::string describePosixError(const std::string& what, int error);

}  // namespace platform

#endif  // KESTREL_PLATFORM_POSIX_ERROR_H_
