#include "app/alerts_wiring.h"

#include <optional>

#include "core/time_format.h"
#include "platform/system.h"

std::string telegramApiBase() {
  std::string base = platform::environmentVariable("KESTREL_TELEGRAM_API");
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base.empty() ? kTelegramApi : base;
}

TelegramSettings telegramSettings(SettingsFiles& settings) {
  std::string error;
  std::optional<SettingsMap> stored = settings.loadSettings(&error);
  if (!stored) return {};
  auto value = [&](const char* key) {
    auto it = stored->find(key);
    return it == stored->end() ? std::string() : it->second;
  };
  return {value("BOT_TOKEN"), value("NOTIFICATION_CHAT_ID"),
          secretsFrom([&](const std::string& key) { return value(key.c_str()); })};
}

BotObserver alertsObserver(BotAlerts& alerts) {
  return [&alerts](const BotEvent& event) {
    switch (event.kind) {
      case BotEvent::kStarted:
        alerts.runStarted(event.bot->Name, event.run, event.automatic,
                          timeOfDay(platform::localTime(platform::secondsNow())));
        return;
      // Its end follows, asked for.
      case BotEvent::kStopped:
        return;
      case BotEvent::kEnded: {
        const BotProcess::Exit& exit = event.exit;
        alerts.runEnded(event.bot->Name, event.run, {exit.code, exit.signal, exit.ranSeconds},
                        exit.asked, event.restartIn, event.bySilence);
        return;
      }
      case BotEvent::kSilent:
        alerts.runSilent(event.bot->Name, event.run, event.silentMinutes, event.bySilence);
        return;
      case BotEvent::kSpeaksAgain:
        alerts.runSpeaksAgain(event.bot->Name, event.run, event.silentMinutes);
        return;
    }
  };
}
