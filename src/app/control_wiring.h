// Control from Telegram wired to this launcher: it acts on the bots through
// the same operations as the dashboard's buttons, reads their lines from the
// activity log, masks the settings' secrets (and its own token) in what it
// sends, and saves its options in the launcher's options file.
#ifndef KESTREL_APP_CONTROL_WIRING_H_
#define KESTREL_APP_CONTROL_WIRING_H_

#include <functional>
#include <string>

#include "alerts/telegram_sender.h"
#include "bots/bot_process.h"
#include "control/telegram_control.h"
#include "core/activity_log.h"
#include "options/options_endpoint.h"
#include "options/options_store.h"

// `readSettings` reads the bots' settings (alerts_wiring.h).
// `optionsHooks` may be filled in later: it is only used once a change is
// saved, and must then apply the control options to the control too.
ControlHooks launcherControlHooks(Bots& bots, ActivityLog& log,
                                  std::function<TelegramSettings()> readSettings,
                                  OptionsStore& store, const OptionsHooks& optionsHooks,
                                  std::string host, std::string version);

#endif  // KESTREL_APP_CONTROL_WIRING_H_
