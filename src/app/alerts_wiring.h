// Telegram alerts wired to this launcher: their settings come from the
// bots' settings, their events from the bots.
#ifndef KESTREL_APP_ALERTS_WIRING_H_
#define KESTREL_APP_ALERTS_WIRING_H_

#include <string>

#include "alerts/bot_alerts.h"
#include "alerts/telegram_sender.h"
#include "bots/bot_process.h"
#include "settings/settings_file.h"
#include "telegram/secrets_seen.h"

// Where the Bot API is: KESTREL_TELEGRAM_API when set (a local Bot API
// server, a relay, a test), otherwise Telegram's own.
std::string telegramApiBase();

// What the settings files are told to tell of each text they read or write:
// its secrets, as the launcher reads them and as a bot's dotenv reader gives
// them (without quotes, comments or "export "), remembered in `seen`.
SettingsFiles::Seen rememberSecretsIn(SecretsSeen& seen);

// BOT_TOKEN and NOTIFICATION_CHAT_ID as settings.ini holds them now (empty
// when it cannot be read), and the secrets to mask: every one `seen` holds,
// which the files, wired with rememberSecretsIn, tell it of as they are read
// here. They are complete when at least one of settings.ini and .env was
// read and neither is there but unreadable: a bot may hold the secrets of
// either, and both gone leaves nothing to say what they were.
TelegramSettings telegramSettings(SettingsFiles& settings, SecretsSeen& seen);

// What tells `alerts` of every start and end of the bots' runs, and of
// their silences, a start with its time of day on `clock`.
BotObserver alertsObserver(BotAlerts& alerts, Clock& clock);

#endif  // KESTREL_APP_ALERTS_WIRING_H_
