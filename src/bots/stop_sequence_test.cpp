/*
 * Drives StopSequence through tables of timed events on a made-up clock, so no test waits. The
 * first test replays each case on a fresh sequence and compares the answer to every event, then
 * the state it leaves. The second follows forceDue() and timeout() directly through a repeated
 * request, a failed ask and the run's end.
 */
#include "bots/stop_sequence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TimePoint = Scheduler::Clock::time_point;

// One thing that happens to a run's end, at a moment after the first
// request, and what the sequence answers: the step for a request, whether
// to force for a look or for a request to force now.
struct Event {
  enum Kind { kRequest, kLook, kForceEarly, kEnd } kind;
  Scheduler::Clock::duration at;
  std::chrono::seconds timeout = 0s;  // kRequest
  StopSequence::Step step = StopSequence::Step::kNothing;  // kRequest
  bool answer = false;  // kLook, kForceEarly: force now
};

// The four helpers below fill an Event by position, so their order of values must follow the order
// of Event's fields. Values a kind doesn't use get their defaults.
Event request(Scheduler::Clock::duration at, std::chrono::seconds timeout,
              StopSequence::Step step) {
  return {Event::kRequest, at, timeout, step};
}
Event look(Scheduler::Clock::duration at, bool force) {
  return {Event::kLook, at, 0s, StopSequence::Step::kNothing, force};
}
Event forceEarly(Scheduler::Clock::duration at, bool force) {
  return {Event::kForceEarly, at, 0s, StopSequence::Step::kNothing, force};
}
Event end(Scheduler::Clock::duration at) {
  return {Event::kEnd, at, 0s, StopSequence::Step::kNothing};
}

TEST(StopSequenceTest, AskedFirstForcedAtTheTimeoutOnce) {
  using Step = StopSequence::Step;
  const TimePoint t0 = TimePoint() + 1h;
  struct Case {
    const char* name;
    std::vector<Event> events;
  } cases[] = {
      {"asked, ended in time", {request(0s, 10s, Step::kAsk), end(3s), look(10s, false)}},
      {"asked, forced at the timeout, once",
       {request(0s, 10s, Step::kAsk), look(9999ms, false), look(10s, true), look(11s, false),
        end(10100ms)}},
      {"looked at late", {request(0s, 2s, Step::kAsk), look(1h, true)}},
      {"a second request changes nothing: the timeout counts from the first",
       {request(0s, 10s, Step::kAsk), request(5s, 300s, Step::kNothing), look(10s, true)}},
      {"timeout 0 forces at once, and no look forces again",
       {request(0s, 0s, Step::kForce), look(1h, false), end(2s)}},
      {"a run that ends by itself was never ending", {end(0s)}},
      {"the next run's end is asked afresh",
       {request(0s, 10s, Step::kAsk), end(1s), request(3s, 5s, Step::kAsk), look(7s, false),
        look(8s, true)}},
      {"forced on request before the timeout, once, and the timeout forces nothing more",
       {request(0s, 10s, Step::kAsk), forceEarly(2s, true), forceEarly(3s, false),
        look(10s, false), end(11s)}},
      {"a request to force with nothing ending forces nothing", {forceEarly(0s, false)}},
      {"a request to force after the timeout's force forces nothing more",
       {request(0s, 2s, Step::kAsk), look(2s, true), forceEarly(3s, false)}},
      {"a request to force after timeout 0 forces nothing more",
       {request(0s, 0s, Step::kForce), forceEarly(1s, false)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StopSequence sequence;
    for (size_t i = 0; i < c.events.size(); ++i) {
      const Event& e = c.events[i];
      SCOPED_TRACE("event " + std::to_string(i));
      // Times count from the case's start, not from the latest request: a second run asked at 3s
      // with a timeout of 5s is due at 8s, so the look at 7s is false and the one at 8s true.
      TimePoint now = t0 + e.at;
      switch (e.kind) {
        case Event::kRequest:
          EXPECT_EQ(sequence.request(now, e.timeout), e.step);
          // Holds after kNothing and kForce too, since a run counts as ending from its first
          // request whatever the timeout.
          EXPECT_TRUE(sequence.ending());
          break;
        case Event::kLook:
          EXPECT_EQ(sequence.forceNow(now), e.answer);
          break;
        case Event::kForceEarly:
          EXPECT_EQ(sequence.forceEarly(), e.answer);
          // Holds for both answers: true has just cleared the due time, and false means there was
          // none to clear.
          EXPECT_FALSE(sequence.forceDue());
          break;
        case Event::kEnd:
          sequence.runEnded();
          EXPECT_FALSE(sequence.ending());
          EXPECT_FALSE(sequence.forceDue());
          break;
      }
    }
  }
}

TEST(StopSequenceTest, TheForcedEndIsDueAtTheTimeoutAfterTheFirstRequest) {
  const TimePoint t0 = TimePoint() + 1h;
  StopSequence sequence;
  EXPECT_FALSE(sequence.forceDue());
  sequence.request(t0, 7s);
  EXPECT_EQ(sequence.forceDue(), t0 + 7s);
  // Returns before it stores anything, so neither the due time nor the timeout moves to 20s.
  sequence.request(t0 + 3s, 20s);
  EXPECT_EQ(sequence.forceDue(), t0 + 7s);
  EXPECT_EQ(sequence.timeout(), 7s);
  // A request that could not be made is forced at once: no look is due.
  sequence.askFailed();
  EXPECT_FALSE(sequence.forceDue());
  // An hour is far past the 7s, so the answer is false because the due time is gone, not because
  // it is early.
  EXPECT_FALSE(sequence.forceNow(t0 + 1h));
  EXPECT_TRUE(sequence.ending());
  sequence.runEnded();
  EXPECT_FALSE(sequence.ending());
}

}  // namespace
