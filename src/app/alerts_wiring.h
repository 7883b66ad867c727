// Telegram alerts wired to this launcher: their settings come from the
// bots' settings, their events from the bots.
#ifndef KESTREL_APP_ALERTS_WIRING_H_
#define KESTREL_APP_ALERTS_WIRING_H_

#include <string>

#include "alerts/bot_alerts.h"
#include "alerts/telegram_sender.h"
#include "bots/bot_process.h"
#include "settings/settings_file.h"

// Where the Bot API is: KESTREL_TELEGRAM_API when set (a local Bot API
// server, a relay, a test), otherwise Telegram's own.
std::string telegramApiBase();

// BOT_TOKEN, NOTIFICATION_CHAT_ID and the secrets to mask, as the settings
// hold them now; empty when they cannot be read.
TelegramSettings telegramSettings(SettingsFiles& settings);

// What tells `alerts` of every start and end of the bots' runs, and of
// their silences.
BotObserver alertsObserver(BotAlerts& alerts);

#endif  // KESTREL_APP_ALERTS_WIRING_H_
