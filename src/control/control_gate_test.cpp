/*
 * Tests the three parts that decide what the control bot acts on: ControlGate, PairingCode and
 * Confirmations. None of them is given a real clock: each call is handed a time point, so minutes
 * and hours pass by adding to `now`, with no waiting. Most tests carry one object through a
 * sequence of calls, where each expectation depends on the calls before it, so reordering lines
 * changes what is tested. The limits are probed on both sides, such as 59 and 60 minutes.
 */
#include "control/control_gate.h"

#include <gtest/gtest.h>

#include "control/confirmations.h"
#include "control/pairing_code.h"

namespace {

using namespace std::chrono_literals;
using Verdict = ControlGate::Verdict;

// Builds a text message as the gate would receive it. In a private chat the chat id equals the
// sender's; otherwise a negative id stands for a group. The gate decides by privateChat, not by
// the id.
TelegramUpdate message(int64_t from, std::string text, bool privateChat = true) {
  TelegramUpdate update;
  update.kind = TelegramUpdate::kMessage;
  update.from.id = from;
  update.chatId = privateChat ? from : -100;
  update.privateChat = privateChat;
  update.text = std::move(text);
  return update;
}

// User 7 is paired and user 8 is not. All cases go through one gate at one moment, and user 7 is
// obeyed just twice, far below the rate limit, so the verdicts come from who writes and where. The
// group check comes first: even /pair is ignored there.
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
  // One minute short of kStrangerQuiet. A refused call does not move the remembered time, so the
  // hour still runs from the first message.
  ControlGate::Admission again = gate.admit(message(8, "/start"), now + 59min);
  EXPECT_FALSE(again.logSender);
  EXPECT_FALSE(again.hint);
  // Anything but /start gets no answer at all.
  ControlGate::Admission other = gate.admit(message(9, "hi"), now);
  // The log and the hint are remembered apart: a first "hi" names the sender in the log but asks
  // for no hint.
  EXPECT_TRUE(other.logSender);
  EXPECT_FALSE(other.hint);
  // Exactly one hour is enough, as the gate compares with >=. The form with the bot's name counts
  // as /start too.
  ControlGate::Admission later = gate.admit(message(8, "/start@kestrel_ctl_bot"), now + 60min);
  EXPECT_TRUE(later.logSender);
  EXPECT_TRUE(later.hint);
  // Many strangers cost bounded memory, and each is still named once.
  for (int64_t who = 100; who < 3000; ++who) gate.admit(message(who, "x"), now + 61min);
  // Sender 100 was named a minute earlier. The flood cannot push that entry out, because a full
  // map drops only entries whose quiet time is over.
  EXPECT_FALSE(gate.admit(message(100, "x"), now + 62min).logSender);
}

// The limit is a sliding window of one minute for each user, and only obeyed commands enter it.
// The loop fills it with 20 commands, at 0 to 19 seconds.
TEST(ControlGateTest, TwentyCommandsAMinuteThenOneNotice) {
  ControlGate gate;
  gate.setUsers({7, 9});
  auto now = ControlGate::Clock::time_point();
  for (int i = 0; i < ControlGate::kCommandsPerMinute; ++i) {
    EXPECT_EQ(gate.admit(message(7, "/status"), now + i * 1s).verdict, Verdict::kObey) << i;
  }
  EXPECT_EQ(gate.admit(message(7, "/status"), now + 30s).verdict, Verdict::kTooMany);
  // The notice has gone out, so further commands are dropped in silence.
  EXPECT_EQ(gate.admit(message(7, "/status"), now + 31s).verdict, Verdict::kIgnore);
  // Another user is counted apart.
  EXPECT_EQ(gate.admit(message(9, "/status"), now + 31s).verdict, Verdict::kObey);
  // A minute after the first, one more may go; then the rate holds again.
  EXPECT_EQ(gate.admit(message(7, "/status"), now + 60s).verdict, Verdict::kObey);
  // At 60s the command from 0s left the window, 19 remained and one more was obeyed. That cleared
  // the told flag, so the next refusal gives a new notice, not kIgnore.
  EXPECT_EQ(gate.admit(message(7, "/status"), now + 60s).verdict, Verdict::kTooMany);
}

// The verdict stays kPair even when no answer is due: the quiet minute limits the bot's replies,
// not the attempts. Rows are in order of time, and sender 9 has a minute of its own.
TEST(ControlGateTest, AStrangersRefusedCodeIsAnsweredOnceAMinute) {
  ControlGate gate;
  auto now = ControlGate::Clock::time_point();
  struct Case {
    int64_t from;
    std::chrono::seconds at;
    bool answered;
  } cases[] = {
      {8, 0s, true}, {8, 1s, false}, {8, 59s, false}, {9, 59s, true},
      {8, 60s, true}, {8, 61s, false},
  };
  for (const Case& c : cases) {
    ControlGate::Admission admission = gate.admit(message(c.from, "/pair 000000"), now + c.at);
    EXPECT_EQ(admission.verdict, Verdict::kPair);
    EXPECT_EQ(admission.answerRefusal, c.answered) << c.from << " at " << c.at.count();
  }
  // Many strangers cost bounded memory.
  for (int64_t who = 100; who < 3000; ++who) gate.admit(message(who, "/pair 1"), now + 62s);
  // Sender 100 was answered one second before, and its entry outlived the flood.
  EXPECT_FALSE(gate.admit(message(100, "/pair 1"), now + 63s).answerRefusal);
}

// Covers the life of a code: none yet, used, expired and replaced.
TEST(PairingCodeTest, ACodeWorksOnceWithinTenMinutes) {
  auto now = PairingCode::Clock::time_point();
  using Result = PairingCode::Result;
  PairingCode code;
  EXPECT_EQ(code.attempt(7, "123456", now), Result::kRefused);  // none issued
  code.issue("123456", now);
  // Ten minutes of 60 seconds.
  EXPECT_EQ(code.secondsLeft(now), 600);
  EXPECT_EQ(code.attempt(7, "123456", now + 30s), Result::kPaired);
  EXPECT_EQ(code.attempt(8, "123456", now + 31s), Result::kRefused);  // used
  code.issue("222222", now);
  // The code is valid for less than ten minutes: at exactly ten it has already expired.
  EXPECT_EQ(code.attempt(7, "222222", now + 10min), Result::kRefused);  // expired
  EXPECT_EQ(code.secondsLeft(now + 10min), std::nullopt);
  // A new code replaces the old.
  code.issue("333333", now);
  code.issue("444444", now);
  // This counts as one wrong code for sender 7, well under the five allowed, so the right one is
  // still accepted next.
  EXPECT_EQ(code.attempt(7, "333333", now), Result::kRefused);
  EXPECT_EQ(code.attempt(7, "444444", now), Result::kPaired);

  std::string fresh = newPairingCode();
  // The code is built digit by digit as text, so leading zeros are kept and the length is fixed.
  EXPECT_EQ(fresh.size(), 6u);
  EXPECT_EQ(fresh.find_first_not_of("0123456789"), std::string::npos);
}

TEST(PairingCodeTest, WrongCodesSilenceTheirSenderAndManyEndTheCode) {
  auto now = PairingCode::Clock::time_point();
  using Result = PairingCode::Result;
  const int perSender = PairingCode::kWrongPerSender;
  PairingCode code;
  code.issue("555555", now);
  // A stranger's wrong codes: refused, then ignored, the right one too.
  for (int i = 0; i < perSender; ++i) EXPECT_EQ(code.attempt(8, "000000", now), Result::kRefused);
  // The sixth attempt: a sender's count is looked at before the code is compared, which is why the
  // right code on the next line is ignored as well.
  EXPECT_EQ(code.attempt(8, "000000", now), Result::kIgnored);
  EXPECT_EQ(code.attempt(8, "555555", now), Result::kIgnored);
  // The owner's code still works.
  EXPECT_EQ(code.attempt(7, "555555", now + 1s), Result::kPaired);
  // Still ignored after the code is used, until a new one is made.
  EXPECT_EQ(code.attempt(8, "555555", now + 2s), Result::kIgnored);
  code.issue("666666", now);
  EXPECT_EQ(code.attempt(8, "000000", now), Result::kRefused);

  // Wrong codes from many senders end it: the last of them ends it.
  code.issue("777777", now);
  // 50 / 5 = 10 senders, with ids 100 to 109, each using up its five wrong codes.
  int senders = PairingCode::kWrongInAll / perSender;
  for (int64_t who = 100; who < 100 + senders; ++who) {
    for (int i = 0; i < perSender; ++i) code.attempt(who, "000000", now);
    // After nine senders there are 45 wrong codes and the code still stands; the tenth sender's
    // fifth makes 50 and ends it.
    if (who < 100 + senders - 1) {
      EXPECT_EQ(code.secondsLeft(now), 600) << who;
    }
  }
  EXPECT_EQ(code.secondsLeft(now), std::nullopt);
  // The right code from a sender with no wrong ones is refused, since no code is in force any
  // more.
  EXPECT_EQ(code.attempt(7, "777777", now), Result::kRefused);
  // Without a code in force nothing is counted: nobody is silenced by it.
  for (int i = 0; i < perSender + 1; ++i) EXPECT_EQ(code.attempt(9, "1", now), Result::kRefused);
}

TEST(ConfirmationsTest, OnlyTheAskerAnswersWithinAMinute) {
  auto now = Confirmations::Clock::time_point();
  ControlCommand stop;
  stop.kind = ControlCommand::kStop;
  stop.target = "kestrel";
  Confirmations questions;
  Confirmations::Buttons first = questions.ask(7, stop, now);
  // A press by someone else must leave the question open, as the asker's own press still succeeds
  // a second later.
  EXPECT_EQ(questions.press(first.yes, 8, now + 1s).kind, Confirmations::Answer::kNotYours);
  Confirmations::Answer yes = questions.press(first.yes, 7, now + 2s);
  EXPECT_EQ(yes.kind, Confirmations::Answer::kDo);
  // The answer hands back the command that was asked about, so the caller need not remember it.
  EXPECT_EQ(commandText(yes.command), "/stop kestrel");
  // Answered once: a second press is too late.
  EXPECT_EQ(questions.press(first.no, 7, now + 3s).kind, Confirmations::Answer::kExpired);
  Confirmations::Buttons second = questions.ask(7, stop, now);
  EXPECT_EQ(questions.press(second.no, 7, now + 59s).kind, Confirmations::Answer::kCancelled);
  Confirmations::Buttons third = questions.ask(7, stop, now);
  // A minute is already too late; the press at 59s above was the last second in time.
  EXPECT_EQ(questions.press(third.yes, 7, now + 60s).kind, Confirmations::Answer::kExpired);
  // Button data without a usable id is treated like an old button, not as an error of its own.
  for (const char* forged : {"", "ya:", "ya:99", "ya:1x", "stop kestrel"}) {
    EXPECT_EQ(questions.press(forged, 7, now).kind, Confirmations::Answer::kExpired) << forged;
  }
}

TEST(ConfirmationsTest, NoQuestionSharesItsIdWithAnotherInThisRunOrAnother) {
  auto now = Confirmations::Clock::time_point();
  ControlCommand stop;
  stop.kind = ControlCommand::kStop;
  stop.target = "all";
  // The button of a question asked before the launcher started again finds
  // nothing in the questions of this run.
  Confirmations earlierRun, thisRun;
  // Two objects stand for two runs. The same user asks the same thing at the same time, so only
  // the ids can tell the buttons apart.
  Confirmations::Buttons old = earlierRun.ask(7, stop, now);
  Confirmations::Buttons open = thisRun.ask(7, stop, now);
  EXPECT_NE(old.yes, open.yes);
  EXPECT_EQ(thisRun.press(old.yes, 7, now).kind, Confirmations::Answer::kExpired);
  EXPECT_EQ(thisRun.press(open.yes, 7, now).kind, Confirmations::Answer::kDo);

  // An id that is taken, or 0, is drawn again; every bit of one counts.
  std::vector<uint64_t> draws = {5, 5, 0, UINT64_MAX, 6};
  size_t next = 0;
  // Replaces the random source by the list: the first question takes 5, the second skips the taken
  // 5 and the 0 and takes UINT64_MAX. at() throws if more ids are drawn than listed.
  Confirmations questions([&] { return draws.at(next++); });
  Confirmations::Buttons first = questions.ask(7, stop, now);
  Confirmations::Buttons second = questions.ask(7, stop, now);
  EXPECT_EQ(first.yes, "ya:5");
  EXPECT_EQ(second.no, "batal:18446744073709551615");
  EXPECT_EQ(questions.press(second.no, 7, now).kind, Confirmations::Answer::kCancelled);
  EXPECT_EQ(questions.press("ya:18446744073709551614", 7, now).kind,
            Confirmations::Answer::kExpired);
  // Forgotten when control changes hands: their buttons have expired.
  questions.clear();
  // This question was never answered and no time has passed, so only clear() can have ended it.
  EXPECT_EQ(questions.press(first.yes, 7, now).kind, Confirmations::Answer::kExpired);
}

}  // namespace
