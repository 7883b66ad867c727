#include "control/control_gate.h"

#include <gtest/gtest.h>

#include "control/confirmations.h"
#include "control/pairing_code.h"

namespace {

using namespace std::chrono_literals;
using Verdict = ControlGate::Verdict;

TelegramUpdate message(int64_t from, std::string text, bool privateChat = true) {
  TelegramUpdate update;
  update.kind = TelegramUpdate::kMessage;
  update.from.id = from;
  update.chatId = privateChat ? from : -100;
  update.privateChat = privateChat;
  update.text = std::move(text);
  return update;
}

TEST(ControlGateTest, OnlyPairedUsersInPrivateChatsAreObeyed) {
  ControlGate gate;
  gate.setUsers({7});
  auto now = ControlGate::Clock::time_point();
  TelegramUpdate press = message(7, "");
  press.kind = TelegramUpdate::kButton;
  TelegramUpdate strangersPress = press;
  strangersPress.from.id = 8;
  struct Case {
    const char* name;
    TelegramUpdate update;
    Verdict verdict;
  } cases[] = {
      {"a paired user", message(7, "/status"), Verdict::kObey},
      {"a paired user's press", press, Verdict::kObey},
      {"a paired user in a group", message(7, "/stop all", false), Verdict::kIgnore},
      {"a stranger in a group", message(8, "/pair 123456", false), Verdict::kIgnore},
      {"a stranger pairing", message(8, "/pair 123456"), Verdict::kPair},
      {"a stranger's command", message(8, "/stop all"), Verdict::kStranger},
      {"a stranger's press", strangersPress, Verdict::kIgnore},
      {"not a text", TelegramUpdate(), Verdict::kIgnore},
  };
  for (const Case& c : cases) EXPECT_EQ(gate.admit(c.update, now).verdict, c.verdict) << c.name;
}

TEST(ControlGateTest, AStrangerIsLoggedAndHintedOnceAnHour) {
  ControlGate gate;
  auto now = ControlGate::Clock::time_point();
  ControlGate::Admission first = gate.admit(message(8, "/start"), now);
  EXPECT_TRUE(first.logSender);
  EXPECT_TRUE(first.hint);
  ControlGate::Admission again = gate.admit(message(8, "/start"), now + 59min);
  EXPECT_FALSE(again.logSender);
  EXPECT_FALSE(again.hint);
  // Anything but /start gets no answer at all.
  ControlGate::Admission other = gate.admit(message(9, "hi"), now);
  EXPECT_TRUE(other.logSender);
  EXPECT_FALSE(other.hint);
  ControlGate::Admission later = gate.admit(message(8, "/start@kestrel_ctl_bot"), now + 60min);
  EXPECT_TRUE(later.logSender);
  EXPECT_TRUE(later.hint);
  // Many strangers cost bounded memory, and each is still named once.
  for (int64_t who = 100; who < 3000; ++who) gate.admit(message(who, "x"), now + 61min);
  EXPECT_FALSE(gate.admit(message(100, "x"), now + 62min).logSender);
}

TEST(ControlGateTest, TwentyCommandsAMinuteThenOneNotice) {
  ControlGate gate;
  gate.setUsers({7, 9});
  auto now = ControlGate::Clock::time_point();
  for (int i = 0; i < ControlGate::kCommandsPerMinute; ++i) {
    EXPECT_EQ(gate.admit(message(7, "/status"), now + i * 1s).verdict, Verdict::kObey) << i;
  }
  EXPECT_EQ(gate.admit(message(7, "/status"), now + 30s).verdict, Verdict::kTooMany);
  EXPECT_EQ(gate.admit(message(7, "/status"), now + 31s).verdict, Verdict::kIgnore);
  // Another user is counted apart.
  EXPECT_EQ(gate.admit(message(9, "/status"), now + 31s).verdict, Verdict::kObey);
  // A minute after the first, one more may go; then the rate holds again.
  EXPECT_EQ(gate.admit(message(7, "/status"), now + 60s).verdict, Verdict::kObey);
  EXPECT_EQ(gate.admit(message(7, "/status"), now + 60s).verdict, Verdict::kTooMany);
}

TEST(PairingCodeTest, ACodeWorksOnceWithinTenMinutesAndFiveWrongOnesEndIt) {
  auto now = PairingCode::Clock::time_point();
  using Result = PairingCode::Result;
  PairingCode code;
  EXPECT_EQ(code.attempt("123456", now), Result::kRefused);  // none issued
  code.issue("123456", now);
  EXPECT_EQ(code.secondsLeft(now), 600);
  EXPECT_EQ(code.attempt("123456", now + 30s), Result::kPaired);
  EXPECT_EQ(code.attempt("123456", now + 31s), Result::kRefused);  // used
  code.issue("222222", now);
  EXPECT_EQ(code.attempt("222222", now + 10min), Result::kRefused);  // expired
  EXPECT_EQ(code.secondsLeft(now + 10min), std::nullopt);
  // A new code replaces the old.
  code.issue("333333", now);
  code.issue("444444", now);
  EXPECT_EQ(code.attempt("333333", now), Result::kRefused);
  for (int i = 0; i < PairingCode::kWrongLimit - 2; ++i) code.attempt("000000", now + i * 1min);
  // Four wrong codes, the old one among them: the code still works.
  EXPECT_EQ(code.attempt("444444", now + 5min), Result::kPaired);
  // Five end it.
  code.issue("555555", now);
  for (int i = 0; i < PairingCode::kWrongLimit; ++i) code.attempt("000000", now);
  EXPECT_EQ(code.attempt("555555", now + 1s), Result::kRefused);
  EXPECT_EQ(code.secondsLeft(now + 1s), std::nullopt);

  std::string fresh = newPairingCode();
  EXPECT_EQ(fresh.size(), 6u);
  EXPECT_EQ(fresh.find_first_not_of("0123456789"), std::string::npos);
}

TEST(ConfirmationsTest, OnlyTheAskerAnswersWithinAMinute) {
  auto now = Confirmations::Clock::time_point();
  ControlCommand stop;
  stop.kind = ControlCommand::kStop;
  stop.target = "kestrel";
  Confirmations questions;
  Confirmations::Buttons first = questions.ask(7, stop, now);
  EXPECT_EQ(questions.press(first.yes, 8, now + 1s).kind, Confirmations::Answer::kNotYours);
  Confirmations::Answer yes = questions.press(first.yes, 7, now + 2s);
  EXPECT_EQ(yes.kind, Confirmations::Answer::kDo);
  EXPECT_EQ(commandText(yes.command), "/stop kestrel");
  // Answered once: a second press is too late.
  EXPECT_EQ(questions.press(first.no, 7, now + 3s).kind, Confirmations::Answer::kExpired);
  Confirmations::Buttons second = questions.ask(7, stop, now);
  EXPECT_EQ(questions.press(second.no, 7, now + 59s).kind, Confirmations::Answer::kCancelled);
  Confirmations::Buttons third = questions.ask(7, stop, now);
  EXPECT_EQ(questions.press(third.yes, 7, now + 60s).kind, Confirmations::Answer::kExpired);
  for (const char* forged : {"", "ya:", "ya:99", "ya:1x", "stop kestrel"}) {
    EXPECT_EQ(questions.press(forged, 7, now).kind, Confirmations::Answer::kExpired) << forged;
  }
}

}  // namespace
