// The launcher's life: start-up on the main thread, then serving HTTP until
// the process ends. There is no orderly shutdown; running bots are left
// running.
#ifndef KESTREL_CORE_STARTUP_H_
#define KESTREL_CORE_STARTUP_H_

// Returns only when the port cannot be bound or serving fails: the failure
// has then been written to standard error and the result is the exit status.
// In a console window of its own it first waits for Enter (core/exit_pause.h).
int runLauncher();

#endif  // KESTREL_CORE_STARTUP_H_
