// Kestrel Launcher: a local control panel for the Kestrel and Osprey bots,
// started in the folder that holds them. It takes no options.
#include "app/startup.h"

int main() { return runLauncher(); }
