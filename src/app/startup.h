// The launcher's life: start-up on the main thread, then serving HTTP until
// the process ends. There is no orderly shutdown; running bots are left
// running. This is where the program's long-lived objects are made and
// handed to each other.
#ifndef KESTREL_APP_STARTUP_H_
#define KESTREL_APP_STARTUP_H_

#include <optional>

// The program run in one of its internal roles, as `argv` asks: the keeper
// of a bot's run (platform/keeper.h), or the helper that sends Ctrl+C to a
// bot on Windows. Its exit status, or nothing when it is the launcher.
std::optional<int> runInternalRole(int argc, char** argv);

// Returns only when the port cannot be bound or serving fails: the failure
// has then been written to standard error and the result is the exit status.
// In a console window of its own it first waits for Enter (app/exit_pause.h).
int runLauncher();

#endif  // KESTREL_APP_STARTUP_H_
