// Where a bot's runs stand, and what each thing that happens to them makes
// of that: who may start while a run ends, which end is final and which is
// restarted, what a Stop does at each moment. Decided here alone, as one
// pure function of the state and what happened; Bots carries the decisions
// out (starts a run through its keeper, asks it to end, forces it, plans a
// restart, says it in the log) and tells the machine how each start went.
//
// How long an asked run may take before it is forced is the stop
// sequence's (stop_sequence.h); when a planned restart or a look is due is
// the scheduler's.
#ifndef KESTREL_BOTS_BOT_STATE_H_
#define KESTREL_BOTS_BOT_STATE_H_

#include <vector>

enum class BotState {
  // No run, and none planned.
  kIdle,
  // A run nobody asked to end.
  kRunning,
  // A Stop asked the run to end: final. The bot no longer counts as
  // running, only its end is still to come.
  kStopping,
  // As kStopping, and a Start came meanwhile: carried out at the end.
  kStoppingStartHeld,
  // The silence watch asked the run to end, to restart it: the bot still
  // counts as running, so that a Stop meanwhile makes the end final.
  kSilenceEnding,
  // As kSilenceEnding, and a Start came meanwhile: carried out at the end,
  // in place of the restart.
  kSilenceEndingStartHeld,
  // No run; a restart waits for its time.
  kRestartPlanned,
};

// Whether the bot counts as running, for Start and the status.
bool countsAsRunning(BotState state);

// What happened to the bot.
struct BotInput {
  enum Kind {
    kStart,           // a Start, or a start at launch
    kStop,            // a Stop
    kSilentRestart,   // the watch found the run silent, and restarts it
    kRunEnded,        // the current run ended
    kStarted,         // a run began: started, or taken over
    kStartFailed,     // a start could not be made
    kRestartDue,      // the planned restart's time came
    kAutoRestartOff,  // restarting after an unasked end was turned off
  };
  Kind kind = kStart;
  // kStop: a request to force now, while the run is asked to end and not
  // forced yet.
  bool forceNow = false;
  // kRunEnded: the run was taken over, and its keeper says it was asked to
  // end: a Stop of an earlier launcher, unless this launcher's silence watch
  // asked.
  bool askedEarlier = false;
  // kRunEnded, kStartFailed: the bot's autoRestart.
  bool autoRestart = false;
  // kStartFailed: a start at launch or a restart, which nobody waits for
  // and the restart schedule retries.
  bool unattended = false;
};

// What Bots carries out, in this order.
enum class BotAction {
  kResetSchedule,      // the restart schedule starts over
  kCancelRestart,      // drop the planned restart
  kSayCancelled,       // say that the planned restart was dropped
  kForceNow,           // end the asked run by force now
  kEndSilenceWatch,    // stop looking for silence
  kSayStopped,         // say that a Stop has been taken
  kSaySilenceRestart,  // say that the watch ends the run to restart it
  kEndRun,             // ask the run to end, forced after its timeout
  kStart,              // start the bot afresh (the restart schedule over)
  kRestart,            // start it as the planned restart
  kPlanRestart,        // plan the next restart on the schedule
};

// The answer to a Start or a Stop.
enum class BotReply {
  kNone,              // the outcome of kStart's start, or nothing to say
  kHeld,              // the Start waits for the end of the run
  kAlreadyRunning,
  kNotRunning,
  kStopped,
  kRestartCancelled,  // the Stop dropped a planned restart
  kForced,            // the Stop forced the asked run now
};

struct BotDecision {
  BotState next = BotState::kIdle;
  std::vector<BotAction> actions;
  BotReply reply = BotReply::kNone;
  // kRunEnded: whether a Stop asked for the end, and whether the silence
  // watch ended it to restart it.
  bool asked = false;
  bool bySilence = false;

  bool has(BotAction action) const;
};

BotDecision decide(BotState state, const BotInput& input);

#endif  // KESTREL_BOTS_BOT_STATE_H_
