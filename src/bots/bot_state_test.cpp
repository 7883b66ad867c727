#include "bots/bot_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using A = BotAction;
using S = BotState;
using R = BotReply;

BotInput input(BotInput::Kind kind) { return {kind}; }
BotInput stopForcingNow() {
  BotInput in{BotInput::kStop};
  in.forceNow = true;
  return in;
}
BotInput ended(bool autoRestart, bool askedEarlier = false) {
  BotInput in{BotInput::kRunEnded};
  in.autoRestart = autoRestart;
  in.askedEarlier = askedEarlier;
  return in;
}
BotInput startFailed(bool unattended, bool autoRestart) {
  BotInput in{BotInput::kStartFailed};
  in.unattended = unattended;
  in.autoRestart = autoRestart;
  return in;
}

struct Case {
  const char* name;
  S state;
  BotInput in;
  S next;
  std::vector<A> actions;
  R reply = R::kNone;
  bool asked = false;      // kRunEnded
  bool bySilence = false;  // kRunEnded
};

const Case kCases[] = {
    // A Start, or a start at launch.
    {"start from idle starts afresh", S::kIdle, input(BotInput::kStart), S::kIdle,
     {A::kResetSchedule, A::kStart}},
    {"start while a restart waits starts at once and drops the restart", S::kRestartPlanned,
     input(BotInput::kStart), S::kIdle, {A::kCancelRestart, A::kResetSchedule, A::kStart}},
    {"start while running", S::kRunning, input(BotInput::kStart), S::kRunning, {},
     R::kAlreadyRunning},
    {"start while a Stop ends the run waits for the end", S::kStopping, input(BotInput::kStart),
     S::kStoppingStartHeld, {}, R::kHeld},
    {"a second start while stopping still waits", S::kStoppingStartHeld,
     input(BotInput::kStart), S::kStoppingStartHeld, {}, R::kHeld},
    {"start while the watch ends the run waits for the end", S::kSilenceEnding,
     input(BotInput::kStart), S::kSilenceEndingStartHeld, {}, R::kHeld},
    {"a second start while the watch ends the run still waits", S::kSilenceEndingStartHeld,
     input(BotInput::kStart), S::kSilenceEndingStartHeld, {}, R::kHeld},

    // A Stop.
    {"stop of a running bot: said, then asked", S::kRunning, input(BotInput::kStop),
     S::kStopping, {A::kResetSchedule, A::kEndSilenceWatch, A::kSayStopped, A::kEndRun},
     R::kStopped},
    {"stop while a restart waits drops it, without a STOPPED line", S::kRestartPlanned,
     input(BotInput::kStop), S::kIdle, {A::kResetSchedule, A::kCancelRestart, A::kSayCancelled},
     R::kRestartCancelled},
    {"stop of an idle bot", S::kIdle, input(BotInput::kStop), S::kIdle, {A::kResetSchedule},
     R::kNotRunning},
    {"a second stop changes nothing", S::kStopping, input(BotInput::kStop), S::kStopping,
     {A::kResetSchedule}, R::kStopped},
    {"a second stop drops the start that waited", S::kStoppingStartHeld, input(BotInput::kStop),
     S::kStopping, {A::kResetSchedule}, R::kStopped},
    {"stop while the watch ends the run makes the end final", S::kSilenceEnding,
     input(BotInput::kStop), S::kStopping, {A::kResetSchedule, A::kSayStopped}, R::kStopped},
    {"stop while the watch ends the run drops the start that waited",
     S::kSilenceEndingStartHeld, input(BotInput::kStop), S::kStopping,
     {A::kResetSchedule, A::kSayStopped}, R::kStopped},

    // A Stop that forces now.
    {"force now while stopping forces, and the end stays final", S::kStopping, stopForcingNow(),
     S::kStopping, {A::kResetSchedule, A::kForceNow}, R::kForced},
    {"force now keeps the start that waits", S::kStoppingStartHeld, stopForcingNow(),
     S::kStoppingStartHeld, {A::kResetSchedule, A::kForceNow}, R::kForced},
    {"force now keeps the watch's restart", S::kSilenceEnding, stopForcingNow(),
     S::kSilenceEnding, {A::kResetSchedule, A::kForceNow}, R::kForced},
    {"force now while the watch ends the run keeps the start that waits",
     S::kSilenceEndingStartHeld, stopForcingNow(), S::kSilenceEndingStartHeld,
     {A::kResetSchedule, A::kForceNow}, R::kForced},
    {"force now of a running bot is a Stop", S::kRunning, stopForcingNow(), S::kStopping,
     {A::kResetSchedule, A::kEndSilenceWatch, A::kSayStopped, A::kEndRun}, R::kStopped},
    {"force now while a restart waits drops it", S::kRestartPlanned, stopForcingNow(), S::kIdle,
     {A::kResetSchedule, A::kCancelRestart, A::kSayCancelled}, R::kRestartCancelled},
    {"force now of an idle bot", S::kIdle, stopForcingNow(), S::kIdle, {A::kResetSchedule},
     R::kNotRunning},

    // The watch found the run silent, to restart it.
    {"the watch ends a running bot, as a Stop would", S::kRunning,
     input(BotInput::kSilentRestart), S::kSilenceEnding, {A::kSaySilenceRestart, A::kEndRun}},
    {"the watch ends nothing while a Stop does", S::kStopping, input(BotInput::kSilentRestart),
     S::kStopping, {}},
    {"the watch ends nothing twice", S::kSilenceEnding, input(BotInput::kSilentRestart),
     S::kSilenceEnding, {}},
    {"the watch ends nothing while idle", S::kIdle, input(BotInput::kSilentRestart), S::kIdle,
     {}},
    {"the watch ends nothing while a Start waits for a Stop's end", S::kStoppingStartHeld,
     input(BotInput::kSilentRestart), S::kStoppingStartHeld, {}},
    {"the watch ends nothing twice while a Start waits", S::kSilenceEndingStartHeld,
     input(BotInput::kSilentRestart), S::kSilenceEndingStartHeld, {}},
    {"the watch ends nothing while a restart waits", S::kRestartPlanned,
     input(BotInput::kSilentRestart), S::kRestartPlanned, {}},

    // The current run ended.
    {"an unasked end with autoRestart is restarted", S::kRunning, ended(true),
     S::kRestartPlanned, {A::kPlanRestart}},
    {"an unasked end without autoRestart is final", S::kRunning, ended(false), S::kIdle, {}},
    {"an end an earlier launcher's Stop asked for is final", S::kRunning, ended(true, true),
     S::kIdle, {}, R::kNone, true},
    {"an asked end is final", S::kStopping, ended(true), S::kIdle, {}, R::kNone, true},
    {"an asked end starts the Start that waited", S::kStoppingStartHeld, ended(true), S::kIdle,
     {A::kResetSchedule, A::kStart}, R::kNone, true},
    {"the watch's end is restarted whatever autoRestart says", S::kSilenceEnding, ended(false),
     S::kRestartPlanned, {A::kPlanRestart}, R::kNone, false, true},
    {"the watch's end starts the Start that waited in place of the restart",
     S::kSilenceEndingStartHeld, ended(false), S::kIdle, {A::kResetSchedule, A::kStart},
     R::kNone, false, true},
    {"the watch's end of a run taken over is restarted, though its keeper was asked",
     S::kSilenceEnding, ended(false, true), S::kRestartPlanned, {A::kPlanRestart}, R::kNone,
     false, true},
    {"the watch's end of a run taken over starts the Start that waited", S::kSilenceEndingStartHeld,
     ended(false, true), S::kIdle, {A::kResetSchedule, A::kStart}, R::kNone, false, true},
    {"an end with no run current changes nothing", S::kIdle, ended(true), S::kIdle, {},
     R::kNone, true},
    {"an end with no run current keeps the planned restart", S::kRestartPlanned, ended(true),
     S::kRestartPlanned, {}, R::kNone, true},

    // How a start went.
    {"a run began", S::kIdle, input(BotInput::kStarted), S::kRunning, {}},
    {"a Start that failed leaves the bot idle", S::kIdle, startFailed(false, true), S::kIdle,
     {}},
    {"an unattended start that failed is retried with autoRestart", S::kIdle,
     startFailed(true, true), S::kRestartPlanned, {A::kPlanRestart}},
    {"an unattended start that failed without autoRestart", S::kIdle, startFailed(true, false),
     S::kIdle, {}},

    // The planned restart's time came.
    {"the planned restart starts the bot", S::kRestartPlanned, input(BotInput::kRestartDue),
     S::kIdle, {A::kCancelRestart, A::kRestart}},
    {"a restart dropped after its time came starts nothing", S::kIdle,
     input(BotInput::kRestartDue), S::kIdle, {}},
    {"a restart whose bot runs by now starts nothing", S::kRunning, input(BotInput::kRestartDue),
     S::kRunning, {}},
    {"a dropped restart starts nothing while a Stop ends the run", S::kStopping,
     input(BotInput::kRestartDue), S::kStopping, {}},
    {"a dropped restart starts nothing while a Start waits", S::kStoppingStartHeld,
     input(BotInput::kRestartDue), S::kStoppingStartHeld, {}},
    {"a dropped restart starts nothing while the watch ends the run", S::kSilenceEnding,
     input(BotInput::kRestartDue), S::kSilenceEnding, {}},
    {"a dropped restart starts nothing while the watch's end has a Start waiting",
     S::kSilenceEndingStartHeld, input(BotInput::kRestartDue), S::kSilenceEndingStartHeld, {}},

    // autoRestart turned off.
    {"turning autoRestart off drops the planned restart", S::kRestartPlanned,
     input(BotInput::kAutoRestartOff), S::kIdle,
     {A::kResetSchedule, A::kCancelRestart, A::kSayCancelled}},
    {"turning autoRestart off keeps the watch's end a restart", S::kSilenceEnding,
     input(BotInput::kAutoRestartOff), S::kSilenceEnding, {A::kResetSchedule}},
    {"turning autoRestart off while running", S::kRunning, input(BotInput::kAutoRestartOff),
     S::kRunning, {A::kResetSchedule}},
    {"turning autoRestart off while idle", S::kIdle, input(BotInput::kAutoRestartOff), S::kIdle,
     {A::kResetSchedule}},
    {"turning autoRestart off while a Stop ends the run", S::kStopping,
     input(BotInput::kAutoRestartOff), S::kStopping, {A::kResetSchedule}},
    {"turning autoRestart off keeps the Start that waits", S::kStoppingStartHeld,
     input(BotInput::kAutoRestartOff), S::kStoppingStartHeld, {A::kResetSchedule}},
    {"turning autoRestart off keeps the Start that waits for the watch's end",
     S::kSilenceEndingStartHeld, input(BotInput::kAutoRestartOff), S::kSilenceEndingStartHeld,
     {A::kResetSchedule}},
};

TEST(BotStateTest, EachInputInEachStateGivesItsStateActionsAndReply) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    BotDecision decision = decide(c.state, c.in);
    EXPECT_EQ(decision.next, c.next);
    EXPECT_EQ(decision.actions, c.actions);
    EXPECT_EQ(decision.reply, c.reply);
    if (c.in.kind == BotInput::kRunEnded) {
      EXPECT_EQ(decision.asked, c.asked);
      EXPECT_EQ(decision.bySilence, c.bySilence);
    }
  }
}

// Every input in every state has its case above. A start is carried out
// only from kIdle, where every decision to start leaves the bot, so its
// outcome comes in kIdle alone.
TEST(BotStateTest, TheTableHasEveryInputInEveryState) {
  const S states[] = {S::kIdle,          S::kRunning,       S::kStopping,
                      S::kStoppingStartHeld, S::kSilenceEnding, S::kSilenceEndingStartHeld,
                      S::kRestartPlanned};
  for (S state : states) {
    for (int kind = BotInput::kStart; kind <= BotInput::kAutoRestartOff; ++kind) {
      bool outcome = kind == BotInput::kStarted || kind == BotInput::kStartFailed;
      if (outcome && state != S::kIdle) continue;
      bool found = false;
      for (const Case& c : kCases) found = found || (c.state == state && c.in.kind == kind);
      EXPECT_TRUE(found) << "state " << static_cast<int>(state) << ", input " << kind;
    }
  }
}

TEST(BotStateTest, RunningForStartAndTheStatusUntilAStopOrTheEnd) {
  const struct {
    S state;
    bool running;
  } cases[] = {
      {S::kIdle, false},          {S::kRunning, true},
      {S::kStopping, false},      {S::kStoppingStartHeld, false},
      {S::kSilenceEnding, true},  {S::kSilenceEndingStartHeld, true},
      {S::kRestartPlanned, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    EXPECT_EQ(countsAsRunning(c.state), c.running);
  }
}

}  // namespace
