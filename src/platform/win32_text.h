// UTF-8 inside, UTF-16 at the Windows API: the conversions, and Windows
// errors turned into text once. For the Win32 half of the platform layer only.
#ifndef KESTREL_PLATFORM_WIN32_TEXT_H_
#define KESTREL_PLATFORM_WIN32_TEXT_H_

#include <string>

namespace platform {

std::wstring toWide(const std::string& utf8);
std::string toUtf8(const std::wstring& wide);

// "<what>: <the system's description of error>".
std::string describeWindowsError(const std::string& what, unsigned long error);
// The system's description of `error` alone.
std::string describeWindowsError(unsigned long error);

}  // namespace platform

#endif  // KESTREL_PLATFORM_WIN32_TEXT_H_
