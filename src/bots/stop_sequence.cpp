/*
 * Decides how one run's end goes from request to force: forceDue_ is set only between a kAsk and
 * its force, so a run is forced at most once.
 */
#include "bots/stop_sequence.h"

StopSequence::Step StopSequence::request(Scheduler::Clock::time_point now,
                                         std::chrono::seconds timeout) {
  if (ending_) return Step::kNothing;
  ending_ = true;
  timeout_ = timeout;
  // Leaves forceDue_ empty, so no look forces a second time.
  if (timeout <= std::chrono::seconds::zero()) return Step::kForce;
  forceDue_ = now + timeout;
  return Step::kAsk;
}

bool StopSequence::forceNow(Scheduler::Clock::time_point now) {
  if (!ending_ || !forceDue_ || now < *forceDue_) return false;
  forceDue_.reset();
  return true;
}

bool StopSequence::forceEarly() {
  if (!ending_ || !forceDue_) return false;
  forceDue_.reset();
  return true;
}
