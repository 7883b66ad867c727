/*
 * Connects the launcher's options to the objects they govern. The apply hook pushes a whole
 * LauncherOptions into the bots, the alerts and the control, which it holds by reference, so they
 * must outlive the hooks. Start at launch is no part of apply: botsToStartAtLaunch picks those
 * bots separately.
 */
#include "app/options_wiring.h"

#include "platform/startup_shortcut.h"
#include "platform/system.h"

std::vector<std::string> botSelectors(const Bots& bots) {
  std::vector<std::string> selectors;
  for (const BotProcess& bot : bots.all()) selectors.push_back(bot.Selector);
  return selectors;
}

OptionsHooks launcherOptionsHooks(Bots& bots, BotAlerts& alerts, TelegramControl& control,
                                  std::function<std::string()> missingTelegramSetting) {
  OptionsHooks hooks;
  for (const BotProcess& bot : bots.all()) hooks.botNames[bot.Selector] = bot.Name;
  hooks.apply = [&bots, &alerts, &control](const LauncherOptions& options) {
    for (BotProcess& bot : bots.all()) {
      auto it = options.bots.find(bot.Selector);
      // A bot without an entry is set back to BotOptions' defaults, so nothing applied to it
      // earlier lingers.
      BotOptions values = it == options.bots.end() ? BotOptions() : it->second;
      bots.setAutoRestart(bot, values.autoRestart);
      bots.setSilenceWatch(bot, values.silenceMinutes, values.restartWhenSilent);
      bots.setStopTimeout(bot, std::chrono::seconds(values.stopTimeoutSeconds));
    }
    alerts.setEnabled(options.telegramAlerts);
    control.apply(options.control);
  };
  hooks.missingTelegramSetting = std::move(missingTelegramSetting);
  hooks.startWithWindows = []() -> std::optional<bool> {
    // An empty optional says that there is no Startup shortcut to ask about, which differs from
    // false, a shortcut that is off.
    if (!platform::startupShortcutAvailable()) return std::nullopt;
    return platform::startupShortcutPointsAt(platform::programPath(),
                                             platform::currentDirectory());
  };
  hooks.setStartWithWindows = [](bool on, std::string* error) {
    return platform::setStartupShortcut(on, platform::programPath(),
                                        platform::currentDirectory(), error);
  };
  return hooks;
}

std::vector<BotProcess*> botsToStartAtLaunch(Bots& bots, const LauncherOptions& options) {
  std::vector<BotProcess*> chosen;
  // By reference, since the addresses of these elements are returned; they stay usable only as
  // long as `bots` keeps its elements in place.
  for (BotProcess& bot : bots.all()) {
    auto it = options.bots.find(bot.Selector);
    if (it != options.bots.end() && it->second.autoStart) chosen.push_back(&bot);
  }
  return chosen;
}
