/*
 * Connects the settings files, the set of seen secrets, the alerts and the bots. Text that the
 * files read or write passes through the callback of rememberSecretsIn into `seen`, from which
 * telegramSettings later takes what is to be masked. Bot events go through alertsObserver, which
 * turns them into calls on the alerts. Both returned callbacks hold references, so `seen`,
 * `alerts` and `clock` must outlive them.
 */
#include "app/alerts_wiring.h"

#include "core/time_format.h"
#include "platform/system.h"
#include "settings/dotenv.h"

std::string telegramApiBase() {
  std::string base = platform::environmentVariable("KESTREL_TELEGRAM_API");
  while (!base.empty() && base.back() == '/') base.pop_back();
  // A value of "//" is stripped to nothing above and falls back to kTelegramApi, just like an
  // unset one.
  return base.empty() ? kTelegramApi : base;
}

namespace {

std::string valueOf(const SettingsMap& settings, const std::string& key) {
  auto it = settings.find(key);
  return it == settings.end() ? std::string() : it->second;
}

}  // namespace

SettingsFiles::Seen rememberSecretsIn(SecretsSeen& seen) {
  return [&seen](std::string_view text) {
    for (const SettingsMap& read : {parseSettings(text), readDotEnv(text)}) {
      seen.remember(secretsFrom([&](const std::string& key) { return valueOf(read, key); }));
    }
  };
}

TelegramSettings telegramSettings(SettingsFiles& settings, SecretsSeen& seen) {
  // This read has to come before seen.all() below: it is what feeds `seen`, so a token just added
  // to a file is already masked.
  SettingsFiles::Texts texts = settings.readTexts();
  SettingsMap stored = parseSettings(texts.ini.text);
  TelegramSettings telegram{valueOf(stored, "BOT_TOKEN"), valueOf(stored, "NOTIFICATION_CHAT_ID"),
                            {seen.all(), false}};
  bool unreadable =
      texts.ini.state == FileText::kUnreadable || texts.env.state == FileText::kUnreadable;
  bool read = texts.ini.state == FileText::kRead || texts.env.state == FileText::kRead;
  // With settings.ini read and .env missing this is true; with settings.ini read and .env
  // unreadable it is false.
  telegram.secrets.complete = read && !unreadable;
  return telegram;
}

BotObserver alertsObserver(BotAlerts& alerts, Clock& clock) {
  return [&alerts, &clock](const BotEvent& event) {
    switch (event.kind) {
      case BotEvent::kStarted:
        alerts.runStarted(event.bot->Name, event.run, event.automatic,
                          timeOfDay(platform::localTime(clock.secondsNow())));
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
