// The launcher's routes, in the order they are matched, each bound to the
// objects it serves.
#ifndef KESTREL_APP_ROUTE_TABLE_H_
#define KESTREL_APP_ROUTE_TABLE_H_

#include <vector>

#include "alerts/telegram_sender.h"
#include "bots/bot_process.h"
#include "control/telegram_control.h"
#include "core/activity_log.h"
#include "core/http_server.h"
#include "options/options_endpoint.h"
#include "options/options_store.h"
#include "settings/settings_file.h"
#include "usage/usage_history.h"

// The folder of the daily log files, in the working directory.
inline constexpr char kLogFolder[] = "logs";

// "/" (the page, and every path that no other route claims), "/api/status",
// "/api/start", "/api/stop", "/api/settings", the live log "/api/logs", the
// log files' "/api/history", the launcher's "/api/options" and the bots'
// details "/api/bots", the Telegram test "/api/alerts/test", which names
// `host`, control from Telegram "/api/control" and "/api/control/pair", and
// the bots' history of memory, CPU and lines "/api/usage". The objects must
// outlive the routes.
std::vector<Route> launcherRoutes(Bots& bots, SettingsFiles& settings, ActivityLog& log,
                                  OptionsStore& options, const OptionsHooks& optionsHooks,
                                  TelegramSender& telegram, TelegramControl& control,
                                  const std::string& host, const UsageHistory& usage);

#endif  // KESTREL_APP_ROUTE_TABLE_H_
