// A Stop that lets the bot finish. A bot killed mid-step loses what it had
// not written yet (a persistence file flushed only on shutdown, the order
// it just sent); asked with Ctrl+C, a Python bot gets KeyboardInterrupt and
// can close what it holds. So a run is asked to end first, and ended by
// force only when it has not ended its timeout after the first request; a
// timeout of 0 is the forced end at once. A start while the run ends waits
// for its end, so that two copies of a bot never run; that, and what
// follows the end, is the bot's state's to decide (bot_state.h).
//
// What the sequence decides is here, pure; Bots carries it out on its
// scheduler.
#ifndef KESTREL_BOTS_STOP_SEQUENCE_H_
#define KESTREL_BOTS_STOP_SEQUENCE_H_

#include <chrono>
#include <optional>

#include "core/scheduler.h"

// A bot's timeout until its options say otherwise, as theirs does.
inline constexpr std::chrono::seconds kDefaultStopTimeout{10};

// The end of one run, from the first request to end it to the run's end.
class StopSequence {
 public:
  enum class Step { kNothing, kAsk, kForce };

  // A request to end the run at `now` (a Stop, or the silence watch's
  // restart): what to do now. While the run is already ending, nothing: the
  // first request's timeout stands.
  Step request(Scheduler::Clock::time_point now, std::chrono::seconds timeout);

  // Whether the run is ending: asked or forced, and not yet ended.
  bool ending() const { return ending_; }

  // While the run is asked and not forced: when it is forced.
  std::optional<Scheduler::Clock::time_point> forceDue() const { return forceDue_; }

  // A look at `now`: true, once, when the run must be ended by force now.
  bool forceNow(Scheduler::Clock::time_point now);

  // The timeout of the first request.
  std::chrono::seconds timeout() const { return timeout_; }

  // The request could not be made: the run is ended by force at once.
  void askFailed() { forceDue_.reset(); }

  // A request to end the run by force now, before its timeout: true, once,
  // while the run is asked and not yet forced.
  bool forceEarly();

  // The run has ended: the sequence is over.
  void runEnded() { *this = StopSequence(); }

 private:
  bool ending_ = false;
  std::chrono::seconds timeout_{0};
  std::optional<Scheduler::Clock::time_point> forceDue_;
};

#endif  // KESTREL_BOTS_STOP_SEQUENCE_H_
