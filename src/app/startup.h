// The launcher's life: start-up on the main thread, then serving HTTP until
// the process ends. There is no orderly shutdown; running bots are left
// running. This is where the program's long-lived objects are made and
// handed to each other.
#ifndef KESTREL_APP_STARTUP_H_
#define KESTREL_APP_STARTUP_H_

// Returns only when the port cannot be bound or serving fails: the failure
// has then been written to standard error and the result is the exit status.
// In a console window of its own it first waits for Enter (app/exit_pause.h).
int runLauncher();

#endif  // KESTREL_APP_STARTUP_H_
