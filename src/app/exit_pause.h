// The launcher's last step after its one fatal failure. Windows closes a
// console window it made for a program alone the moment that program ends,
// so a launcher started from Explorer would take its error with it unread;
// there it asks for Enter first. Everywhere else it exits at once.
#ifndef KESTREL_APP_EXIT_PAUSE_H_
#define KESTREL_APP_EXIT_PAUSE_H_

#include <iosfwd>

// Whether to wait for Enter before exiting, given how many processes share
// the console window (platform::consoleProcessCount) and whether the user
// can type into it: only when the window is the launcher's alone and reads
// from the keyboard. In a command prompt, under a script, or with its output
// piped, the launcher never waits.
bool pauseBeforeExit(int consoleProcesses, bool inputIsConsole);

// Writes the line that asks for Enter to `out`, then reads `in` up to the end
// of the next line. The end of input counts as Enter, so an input that is
// empty or closed never holds the launcher up.
void waitForEnter(std::istream& in, std::ostream& out);

#endif  // KESTREL_APP_EXIT_PAUSE_H_
