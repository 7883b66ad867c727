// Ctrl+C for one bot on Windows. There it is an event of a console, which
// a process can only generate for the console it is attached to, and which
// every process attached to that console receives. Each bot has a console
// of its own (process.h), and the launcher must not leave its own: so its
// own program, started again without a console as a short-lived helper,
// attaches to the bot's console and generates the event there. On POSIX
// Ctrl+C is a signal, which the launcher sends itself.
#ifndef KESTREL_PLATFORM_CONSOLE_CTRL_H_
#define KESTREL_PLATFORM_CONSOLE_CTRL_H_

#include <optional>

namespace platform {

// The internal argument that makes the launcher's program the helper,
// followed by the process id whose console gets Ctrl+C. Never shown to
// users.
inline constexpr char kCtrlCArgument[] = "--ctrl-c";

// When the program's arguments ask for the helper, carries it out and
// returns the program's exit status: 0 when the event was generated;
// otherwise nothing, and the program goes on as itself. On POSIX always
// nothing.
std::optional<int> runCtrlCHelper(int argc, char** argv);

}  // namespace platform

#endif  // KESTREL_PLATFORM_CONSOLE_CTRL_H_
