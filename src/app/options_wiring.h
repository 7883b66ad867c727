// The launcher's options acting on this launcher: each bot's auto-restart
// and start at launch, and the Windows Startup shortcut to this program in
// this folder.
#ifndef KESTREL_APP_OPTIONS_WIRING_H_
#define KESTREL_APP_OPTIONS_WIRING_H_

#include <string>
#include <vector>

#include "bots/bot_process.h"
#include "options/options_endpoint.h"

std::vector<std::string> botSelectors(const Bots& bots);

OptionsHooks launcherOptionsHooks(Bots& bots);

// The bots whose start with the launcher is on, in the table's order.
std::vector<BotProcess*> botsToStartAtLaunch(Bots& bots, const LauncherOptions& options);

#endif  // KESTREL_APP_OPTIONS_WIRING_H_
