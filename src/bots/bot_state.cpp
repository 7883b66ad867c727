#include "bots/bot_state.h"

#include <algorithm>

namespace {

using A = BotAction;
using S = BotState;

BotDecision to(S next, std::vector<A> actions = {}, BotReply reply = BotReply::kNone) {
  BotDecision decision;
  decision.next = next;
  decision.actions = std::move(actions);
  decision.reply = reply;
  return decision;
}

bool ending(S state) {
  return state == S::kStopping || state == S::kStoppingStartHeld ||
         state == S::kSilenceEnding || state == S::kSilenceEndingStartHeld;
}

bool silenceEnding(S state) {
  return state == S::kSilenceEnding || state == S::kSilenceEndingStartHeld;
}

bool startHeld(S state) {
  return state == S::kStoppingStartHeld || state == S::kSilenceEndingStartHeld;
}

BotDecision start(S state) {
  switch (state) {
    case S::kIdle:
      return to(S::kIdle, {A::kResetSchedule, A::kStart});
    case S::kRestartPlanned:
      // Started at once, and the schedule starts over.
      return to(S::kIdle, {A::kCancelRestart, A::kResetSchedule, A::kStart});
    case S::kRunning:
      return to(state, {}, BotReply::kAlreadyRunning);
    case S::kStopping:
    case S::kStoppingStartHeld:
      // Never beside the run: after its end.
      return to(S::kStoppingStartHeld, {}, BotReply::kHeld);
    case S::kSilenceEnding:
    case S::kSilenceEndingStartHeld:
      return to(S::kSilenceEndingStartHeld, {}, BotReply::kHeld);
  }
  return to(state);
}

BotDecision stop(S state, bool forceNow) {
  if (state == S::kRestartPlanned) {
    // Nothing runs: no STOPPED line.
    return to(S::kIdle, {A::kResetSchedule, A::kCancelRestart, A::kSayCancelled},
              BotReply::kRestartCancelled);
  }
  if (forceNow && ending(state)) {
    // Ends now what is ending, and changes nothing of what follows the end:
    // a Start that waits for it, or the watch's restart.
    return to(state, {A::kResetSchedule, A::kForceNow}, BotReply::kForced);
  }
  switch (state) {
    case S::kRunning:
      // Said before the run is asked, so that its last words follow the
      // line.
      return to(S::kStopping, {A::kResetSchedule, A::kEndSilenceWatch, A::kSayStopped, A::kEndRun},
                BotReply::kStopped);
    case S::kStopping:
    case S::kStoppingStartHeld:
      // The first request's timeout stands; a Start that waited is dropped.
      return to(S::kStopping, {A::kResetSchedule}, BotReply::kStopped);
    case S::kSilenceEnding:
    case S::kSilenceEndingStartHeld:
      // The watch's end becomes a Stop's: final, and no Start follows it.
      return to(S::kStopping, {A::kResetSchedule, A::kSayStopped}, BotReply::kStopped);
    case S::kIdle:
    case S::kRestartPlanned:
      break;
  }
  return to(state, {A::kResetSchedule}, BotReply::kNotRunning);
}

BotDecision runEnded(S state, const BotInput& input) {
  BotDecision decision;
  if (state == S::kRunning) {
    decision.asked = input.askedEarlier;
  } else if (silenceEnding(state)) {
    // Asked by the watch, not by a Stop: a keeper's word that it was asked
    // makes it no Stop's.
    decision.bySilence = true;
  } else {
    decision.asked = true;
  }
  decision.next = S::kIdle;
  if (startHeld(state)) {
    // The Start that waited, as it would have been carried out then.
    decision.actions = {A::kResetSchedule, A::kStart};
  } else if (!decision.asked &&
             (decision.bySilence || (state == S::kRunning && input.autoRestart))) {
    decision.next = S::kRestartPlanned;
    decision.actions = {A::kPlanRestart};
  } else if (!ending(state) && state != S::kRunning) {
    // No run was current: nothing changes.
    decision.next = state;
  }
  return decision;
}

}  // namespace

bool countsAsRunning(BotState state) {
  return state == S::kRunning || silenceEnding(state);
}

bool BotDecision::has(BotAction action) const {
  return std::find(actions.begin(), actions.end(), action) != actions.end();
}

BotDecision decide(BotState state, const BotInput& input) {
  switch (input.kind) {
    case BotInput::kStart:
      return start(state);
    case BotInput::kStop:
      return stop(state, input.forceNow);
    case BotInput::kSilentRestart:
      if (state != S::kRunning) return to(state);
      return to(S::kSilenceEnding, {A::kSaySilenceRestart, A::kEndRun});
    case BotInput::kRunEnded:
      return runEnded(state, input);
    case BotInput::kStarted:
      return to(S::kRunning);
    case BotInput::kStartFailed:
      if (input.unattended && input.autoRestart) return to(S::kRestartPlanned, {A::kPlanRestart});
      return to(S::kIdle);
    case BotInput::kRestartDue:
      // A restart dropped after its time had come starts nothing.
      if (state != S::kRestartPlanned) return to(state);
      return to(S::kIdle, {A::kCancelRestart, A::kRestart});
    case BotInput::kAutoRestartOff:
      if (state != S::kRestartPlanned) return to(state, {A::kResetSchedule});
      return to(S::kIdle, {A::kResetSchedule, A::kCancelRestart, A::kSayCancelled});
  }
  return to(state);
}
