// The launcher's options acting on this launcher: each bot's auto-restart,
// silence watch, stop timeout and start at launch, the Telegram alerts, control from
// Telegram, and the Windows Startup shortcut to this program in this folder.
#ifndef KESTREL_APP_OPTIONS_WIRING_H_
#define KESTREL_APP_OPTIONS_WIRING_H_

#include <string>
#include <vector>

#include "alerts/bot_alerts.h"
#include "bots/bot_process.h"
#include "control/telegram_control.h"
#include "options/options_endpoint.h"

std::vector<std::string> botSelectors(const Bots& bots);

// `missingTelegramSetting` says which setting alerts lack, if any.
OptionsHooks launcherOptionsHooks(Bots& bots, BotAlerts& alerts, TelegramControl& control,
                                  std::function<std::string()> missingTelegramSetting);

// The bots whose start with the launcher is on, in the table's order.
std::vector<BotProcess*> botsToStartAtLaunch(Bots& bots, const LauncherOptions& options);

#endif  // KESTREL_APP_OPTIONS_WIRING_H_
