#include "alerts/bot_alerts.h"

#include <gtest/gtest.h>

#include "telegram/outgoing_text.h"

namespace {

using namespace std::chrono_literals;

struct Fixture {
  ManualScheduler scheduler;
  ActivityLog log{[] { return int64_t{0}; }};
  TelegramSettings settings{"123:abc", "42", {{}, true}};
  std::vector<std::string> sent;
  // What the sender will say of each message: the test says it by hand.
  std::vector<TelegramSender::Delivered> pending;
  BotAlerts alerts{[this](std::string text, TelegramSender::Delivered delivered) {
                     sent.push_back(std::move(text));
                     pending.push_back(std::move(delivered));
                     return true;
                   },
                   [this] { return settings; }, scheduler, log, "vps-3"};

  Fixture() { alerts.setEnabled(true); }
  void crash(uint64_t run, int code = 1) {
    alerts.runEnded("Kestrel", run, {code, std::nullopt, 2}, false, 4);
  }
  std::vector<std::string> systemLines() {
    std::vector<std::string> texts;
    for (const LogLine& line : log.backlog()) {
      if (line->text.find("] [System] ") == 9) texts.push_back(line->text.substr(20));
    }
    return texts;
  }
};

TEST(BotAlertsTest, AnEndNobodyAskedForIsAlertedWithTheBotsLastLines) {
  Fixture f;
  for (int n = 1; n <= 12; ++n) f.log.addLog("Kestrel", "line " + std::to_string(n));
  f.log.addLog("Osprey", "not this one");
  f.alerts.runEnded("Kestrel", 1, {1, std::nullopt, 2}, true, std::nullopt);
  EXPECT_TRUE(f.sent.empty());  // a Stop
  f.crash(2);
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_NE(f.sent[0].find("Kestrel berhenti sendiri di vps-3"), std::string::npos);
  EXPECT_NE(f.sent[0].find("exit 1"), std::string::npos);
  EXPECT_NE(f.sent[0].find("dalam 4 detik"), std::string::npos);
  // The last ten of its own lines, as the log shows them.
  std::string tail = f.sent[0].substr(f.sent[0].find("Baris terakhir:\n") + 16);
  EXPECT_EQ(tail.find("[Kestrel] line 3\n"), 11u) << tail;
  EXPECT_EQ(tail.substr(tail.size() - 17), "[Kestrel] line 12");
  EXPECT_EQ(tail.find("Osprey"), std::string::npos);

  Fixture off;
  off.alerts.setEnabled(false);
  off.crash(1);
  EXPECT_TRUE(off.sent.empty());
}

TEST(BotAlertsTest, ACrashLoopSendsOneMessageThenOneSummaryPerWindow) {
  Fixture f;
  f.crash(1);
  for (uint64_t run = 2; run <= 8; ++run) {
    f.scheduler.advance(20s);
    f.crash(run, static_cast<int>(run));
  }
  EXPECT_EQ(f.sent.size(), 1u);
  f.scheduler.advance(BotAlerts::kWindow - 140s);
  ASSERT_EQ(f.sent.size(), 2u);
  EXPECT_NE(f.sent[1].find("Kestrel berhenti 7 kali dalam 5 menit terakhir di vps-3"),
            std::string::npos)
      << f.sent[1];
  EXPECT_NE(f.sent[1].find("Terakhir: exit 8"), std::string::npos);
  // Still crashing: counted in the next window, summed up when it closes.
  f.crash(9);
  f.scheduler.advance(BotAlerts::kWindow);
  ASSERT_EQ(f.sent.size(), 3u);
  EXPECT_NE(f.sent[2].find("berhenti 1 kali"), std::string::npos);
  // A quiet window closes without a word; the next end is alerted at once.
  f.scheduler.advance(BotAlerts::kWindow);
  EXPECT_EQ(f.sent.size(), 3u);
  f.crash(10);
  EXPECT_EQ(f.sent.size(), 4u);
  EXPECT_NE(f.sent[3].find("berhenti sendiri"), std::string::npos);
}

TEST(BotAlertsTest, ARestartThatLastsAMinuteIsAlertedAsRunningAgain) {
  Fixture f;
  f.crash(1);
  // A restart that ends within the minute is not running again.
  f.alerts.runStarted("Kestrel", 2, true, "08:00:01");
  f.scheduler.advance(30s);
  f.crash(2);
  f.alerts.runStarted("Kestrel", 3, true, "08:00:40");
  f.scheduler.advance(59s);
  EXPECT_EQ(f.sent.size(), 1u);
  f.scheduler.advance(1s);
  ASSERT_EQ(f.sent.size(), 2u);
  EXPECT_EQ(f.sent[1], "\xE2\x9C\x85 Kestrel berjalan lagi di vps-3 sejak 08:00:40.");
  // Once: a later restart of a bot whose end was not alerted says nothing.
  f.alerts.runStarted("Kestrel", 4, true, "08:10:00");
  f.scheduler.advance(4min);
  // The window that closes meanwhile had the second crash in it.
  EXPECT_EQ(f.sent.size(), 3u);
  EXPECT_NE(f.sent[2].find("berhenti 1 kali"), std::string::npos);
}

TEST(BotAlertsTest, AMissingSettingIsSaidOnceUntilTheSettingsChange) {
  Fixture f;
  f.settings.token = "";
  f.crash(1);
  f.crash(2);
  EXPECT_TRUE(f.sent.empty());
  EXPECT_EQ(f.systemLines(), std::vector<std::string>{
                                 "\xE2\x9D\x8C Telegram alert tidak terkirim: BOT_TOKEN belum "
                                 "diisi di settings"});
  f.settings = {"123:abc", "", {}};
  f.crash(3);
  EXPECT_EQ(f.systemLines().size(), 2u);
  EXPECT_NE(f.systemLines()[1].find("NOTIFICATION_CHAT_ID"), std::string::npos);
  f.settings.chatId = "42";
  f.crash(4);
  EXPECT_EQ(f.sent.size(), 1u);
}

TEST(BotAlertsTest, TheSecretsOfTheSettingsNeverLeaveInAnAlert) {
  Fixture f;
  const std::string token = "123456789:AAH-bot-secret_part";
  f.log.addLog("Kestrel", "HTTP Request: POST https://api.telegram.org/bot" + token +
                              "/getUpdates \"HTTP/1.1 200 OK\"");
  f.log.addLog("Kestrel", "login 5550123 password hunter22!");
  f.log.addLog("Kestrel", "id only: AAH-bot-secret_part");
  // Read when the message is built: a secret saved just before counts.
  f.settings.secrets.values = secretsFrom([&](const std::string& key) -> std::string {
    if (key == "BOT_TOKEN") return token;
    if (key == "MT5_PASSWORD") return "hunter22!";
    return "";
  });
  f.crash(1);
  ASSERT_EQ(f.sent.size(), 1u);
  const std::string& text = f.sent[0];
  for (const std::string& secret : {token, std::string("AAH-bot-secret_part"),
                                    std::string("hunter22!")}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  // The lines stay, masked: the reader still sees what happened.
  EXPECT_NE(text.find("[Kestrel] HTTP Request: POST https://api.telegram.org/bot***/getUpdates"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[Kestrel] login 5550123 password ***\n"), std::string::npos);
  EXPECT_NE(text.find("[Kestrel] id only: ***"), std::string::npos);
  // The log keeps them as printed: it never leaves the computer.
  EXPECT_NE(f.log.backlog()[0]->text.find(token), std::string::npos);
}

TEST(BotAlertsTest, LongLinesAreFittedToWhatTelegramTakes) {
  Fixture f;
  for (int n = 0; n < 12; ++n) f.log.addLog("Kestrel", std::string(3000, 'a' + n));
  f.crash(1);
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_LE(utf16Length(f.sent[0]), kMessageLimit);
  // The newest lines, each cut to 300 characters with its time and source.
  EXPECT_NE(f.sent[0].find("[Kestrel] " + std::string(279, 'l') + "\xE2\x80\xA6"),
            std::string::npos);
  EXPECT_EQ(f.sent[0].find(std::string(280, 'l')), std::string::npos);
}

TEST(BotAlertsTest, AnAlertThatIsNotDeliveredOpensNoWindow) {
  Fixture f;
  f.crash(1);
  ASSERT_EQ(f.sent.size(), 1u);
  f.pending[0](false);
  f.scheduler.advance(20s);
  // Alerted in full, not counted into a summary that may never come.
  f.crash(2);
  ASSERT_EQ(f.sent.size(), 2u);
  EXPECT_NE(f.sent[1].find("berhenti sendiri"), std::string::npos);
  f.pending[1](true);
  f.crash(3);
  EXPECT_EQ(f.sent.size(), 2u);
  // A late word on the first message does not touch the window of the
  // second.
  f.pending[0](false);
  f.scheduler.advance(BotAlerts::kWindow);
  ASSERT_EQ(f.sent.size(), 3u);
  EXPECT_NE(f.sent[2].find("berhenti 1 kali"), std::string::npos);
}

TEST(BotAlertsTest, TurningAlertsOffAndOnLeavesOneChainOfWindows) {
  Fixture f;
  f.crash(1);                 // 0:00, alerted
  f.scheduler.advance(60s);
  f.alerts.setEnabled(false);  // 1:00
  f.scheduler.advance(30s);
  f.alerts.setEnabled(true);  // 1:30
  f.scheduler.advance(30s);
  f.crash(2);                 // 2:00, alerted: a new window
  f.scheduler.advance(60s);
  f.crash(3);                 // 3:00, counted
  f.scheduler.advance(3min + 59s);
  // 6:59: the window of 2:00 closes at 7:00, and no other closes before.
  EXPECT_EQ(f.sent.size(), 2u);
  f.scheduler.advance(1s);
  ASSERT_EQ(f.sent.size(), 3u);
  EXPECT_NE(f.sent[2].find("berhenti 1 kali"), std::string::npos);
}

TEST(BotAlertsTest, WithTheSecretsNotAllKnownAnAlertGoesWithoutTheBotsLines) {
  // A settings file that cannot be read may hold a secret the lines print.
  Fixture f;
  f.settings.secrets = {{"hunter22!"}, false};
  f.log.addLog("Kestrel", "login with an unknown password");
  f.log.addLog("Osprey", "waiting");
  f.crash(1);
  f.alerts.runSilent("Osprey", 1, 5, false);
  ASSERT_EQ(f.sent.size(), 2u);
  for (const std::string& text : f.sent) {
    for (const char* line : {"[Kestrel]", "[Osprey]", "Baris terakhir:"}) {
      EXPECT_EQ(text.find(line), std::string::npos) << text;
    }
    EXPECT_NE(text.find("\n\nBaris terakhir tidak dikirim: settings tidak bisa dibaca"),
              std::string::npos)
        << text;
  }
  EXPECT_NE(f.sent[0].find("Kestrel berhenti sendiri di vps-3"), std::string::npos);
}

const std::string kSilent = "\xE2\x8F\xB0 Kestrel tidak mencetak apa pun selama ";

TEST(BotAlertsTest, ASilenceIsAlertedOnceWithTheBotsLastLinesAndSoIsPrintingAgain) {
  Fixture f;
  f.log.addLog("Kestrel", "waiting for MT5, password hunter22!");
  f.settings.secrets.values = secretsFrom(
      [](const std::string& key) { return key == "MT5_PASSWORD" ? "hunter22!" : ""; });
  f.alerts.runSilent("Kestrel", 1, 5, false);
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.sent[0].rfind(kSilent + "5 menit di vps-3\n"
                            "Masih berjalan; tidak dijalankan ulang otomatis.\n\n"
                            "Baris terakhir:\n",
                            0),
            0u)
      << f.sent[0];
  EXPECT_NE(f.sent[0].find("[Kestrel] waiting for MT5, password ***"), std::string::npos);
  EXPECT_EQ(f.sent[0].find("hunter22!"), std::string::npos);
  f.alerts.runSpeaksAgain("Kestrel", 1, 7);
  f.alerts.runSpeaksAgain("Kestrel", 1, 8);
  ASSERT_EQ(f.sent.size(), 2u);
  EXPECT_EQ(f.sent[1], "\xE2\x9C\x85 Kestrel mencetak lagi setelah 7 menit diam di vps-3.");

  Fixture off;
  off.alerts.setEnabled(false);
  off.alerts.runSilent("Kestrel", 1, 5, true);
  off.alerts.runSpeaksAgain("Kestrel", 1, 7);
  EXPECT_TRUE(off.sent.empty());
}

TEST(BotAlertsTest, SilencesInAWindowAreSummedUpWithTheEnds) {
  Fixture f;
  f.crash(1);
  f.alerts.runSilent("Kestrel", 2, 5, false);
  // Its silence was not alerted: printing again is not either.
  f.alerts.runSpeaksAgain("Kestrel", 2, 6);
  f.alerts.runSilent("Kestrel", 2, 5, false);
  EXPECT_EQ(f.sent.size(), 1u);
  f.scheduler.advance(BotAlerts::kWindow);
  ASSERT_EQ(f.sent.size(), 2u);
  EXPECT_EQ(f.sent[1], "\xE2\x8F\xB0 Kestrel diam 2 kali dalam 5 menit terakhir di vps-3");
  // The summary told of the silence that still lasts: its end is alerted.
  f.alerts.runSpeaksAgain("Kestrel", 2, 9);
  ASSERT_EQ(f.sent.size(), 3u);
  EXPECT_NE(f.sent[2].find("mencetak lagi setelah 9 menit diam"), std::string::npos);

  // Ends and silences of one window in one summary.
  f.crash(2);
  f.alerts.runSilent("Kestrel", 3, 5, false);
  f.scheduler.advance(BotAlerts::kWindow);
  ASSERT_EQ(f.sent.size(), 4u);
  EXPECT_EQ(f.sent[3],
            "\xE2\x9A\xA0\xEF\xB8\x8F Kestrel berhenti 1 kali dalam 5 menit terakhir di vps-3\n"
            "Terakhir: exit 1 setelah berjalan 2 detik.\n"
            "\xE2\x8F\xB0 Kestrel diam 1 kali dalam 5 menit terakhir di vps-3");
}

TEST(BotAlertsTest, TheWatchsRestartIsAlertedWithTheSilenceNotAsAnEnd) {
  Fixture f;
  f.alerts.runSilent("Kestrel", 1, 5, true);
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_NE(f.sent[0].find("\nDihentikan paksa dan dijalankan ulang otomatis.\n"),
            std::string::npos);
  f.alerts.runEnded("Kestrel", 1, {std::nullopt, 9, 300}, false, 1, true);
  EXPECT_EQ(f.sent.size(), 1u);
  // The restart is alerted as running again, as after an alerted end.
  f.alerts.runStarted("Kestrel", 2, true, "08:05:01");
  f.scheduler.advance(BotAlerts::kRunsAgainAfter);
  ASSERT_EQ(f.sent.size(), 2u);
  EXPECT_EQ(f.sent[1], "\xE2\x9C\x85 Kestrel berjalan lagi di vps-3 sejak 08:05:01.");
  // Hanging again in the window: counted as a silence, its end not at all.
  f.alerts.runSilent("Kestrel", 2, 5, true);
  f.alerts.runEnded("Kestrel", 2, {std::nullopt, 9, 300}, false, 2, true);
  f.scheduler.advance(BotAlerts::kWindow);
  ASSERT_EQ(f.sent.size(), 3u);
  EXPECT_EQ(f.sent[2], "\xE2\x8F\xB0 Kestrel diam 1 kali dalam 5 menit terakhir di vps-3");
}

}  // namespace
