// The launcher's side of Ctrl+C on Windows (console_ctrl.h). For the Win32
// half of the platform layer only.
#ifndef KESTREL_PLATFORM_WIN32_CONSOLE_CTRL_H_
#define KESTREL_PLATFORM_WIN32_CONSOLE_CTRL_H_

#include <string>

namespace platform {

// Runs the helper for process `pid` and waits for it. Returns false and the
// reason in *error when the event could not be generated: the process has
// no console, or shares it with processes that it did not start, or the
// helper could not run.
bool sendCtrlCToConsoleOf(unsigned long pid, std::string* error);

}  // namespace platform

#endif  // KESTREL_PLATFORM_WIN32_CONSOLE_CTRL_H_
