/*
 * Keeps a console window of the launcher's own open until its user presses Enter.
 */
#include "app/exit_pause.h"

#include <istream>
#include <limits>
#include <ostream>

bool pauseBeforeExit(int consoleProcesses, bool inputIsConsole) {
  return consoleProcesses == 1 && inputIsConsole;
}

void waitForEnter(std::istream& in, std::ostream& out) {
  out << "Tekan Enter untuk menutup jendela ini.\n" << std::flush;
  // The maximum count lifts the limit on the line's length.
  in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
}
