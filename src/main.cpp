// Kestrel Launcher: a local control panel for the Kestrel and Osprey bots,
// started in the folder that holds them. It takes no options; internal
// arguments run it as the keeper of a bot's run, or as the helper that sends
// Ctrl+C to a bot on Windows.
#include "app/startup.h"

int main(int argc, char** argv) {
  if (std::optional<int> status = runInternalRole(argc, argv)) return *status;
  return runLauncher();
}
