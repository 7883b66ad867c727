/*
 * Fills a ControlHooks with closures that forward to the bots, the activity log, the settings
 * reader and the options store. Settings and the token are read again at each call, so a change
 * takes effect without rebuilding the hooks. The closures hold `bots`, `log`, `store` and
 * `optionsHooks` by reference, so these must outlive them.
 */
#include "app/control_wiring.h"

#include "app/alerts_wiring.h"
#include "bots/bot_endpoints.h"
#include "bots/bot_status_text.h"

ControlHooks launcherControlHooks(Bots& bots, ActivityLog& log,
                                  std::function<TelegramSettings()> readSettings,
                                  OptionsStore& store, const OptionsHooks& optionsHooks,
                                  std::string host, std::string version) {
  ControlHooks hooks;
  for (const BotProcess& bot : bots.all()) {
    hooks.selectors.push_back(bot.Selector);
    hooks.botNames[bot.Selector] = bot.Name;
  }
  hooks.status = [&bots] { return botsStatusText(bots); };
  hooks.start = [&bots](const std::string& selector) { return startSelected(bots, selector); };
  hooks.stop = [&bots](const std::string& selector) { return stopSelected(bots, selector); };
  hooks.lastLines = [&bots, &log](const std::string& selector, size_t count) {
    std::vector<BotProcess*> bot = bots.select(selector);
    // A selector that matches no bot, or several, gives an empty list, since lines are looked up
    // by one bot's name.
    if (bot.size() != 1) return std::vector<std::string>();
    return log.lastLinesOf(bot[0]->Name, count);
  };
  hooks.secrets = [readSettings, &store] {
    KnownSecrets secrets = readSettings().secrets;
    secrets.values = withSecret(std::move(secrets.values), store.current().control.botToken);
    return secrets;
  };
  hooks.botsToken = [readSettings] { return readSettings().token; };
  hooks.save = [&store, &optionsHooks](const ControlEdit& edit) {
    OptionsEdit change;
    change.control = edit;
    // `apply` is looked up here, when a change is saved; a copy taken while the hooks are built
    // could still be empty.
    return store.change(change, optionsHooks.apply);
  };
  hooks.host = std::move(host);
  hooks.version = std::move(version);
  return hooks;
}
