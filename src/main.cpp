// Kestrel Launcher: a local control panel for the Kestrel and Osprey bots,
// started in the folder that holds them. It takes no options; the one
// internal argument runs it as the helper that sends Ctrl+C to a bot on
// Windows.
#include "app/startup.h"
#include "platform/console_ctrl.h"

int main(int argc, char** argv) {
  if (std::optional<int> status = platform::runCtrlCHelper(argc, argv)) return *status;
  return runLauncher();
}
