/*
 * Checks the restart wait first as single steps from a given previous wait, then as a chain in
 * which each result is fed back in, as repeated crashes would do.
 */
#include "bots/restart_schedule.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// The rows around 60 s pin the limit as inclusive: 59999 ms still doubles the wait, exactly 60 s
// resets it.
TEST(RestartScheduleTest, DoublesAfterShortRunsUpToAMinuteAndStartsOverAfterALongRun) {
  struct Case {
    std::optional<std::chrono::seconds> previous;
    std::chrono::steady_clock::duration ranFor;
    std::chrono::seconds wait;
  } cases[] = {
      {std::nullopt, 0s, 1s},       // the first end
      {std::nullopt, 3600s, 1s},
      {1s, 0s, 2s},
      {2s, 59s, 4s},
      {4s, 59999ms, 8s},            // just short of healthy
      {32s, 1s, 60s},               // capped
      {60s, 1s, 60s},               // and stays there: never gives up
      {60s, 60s, 1s},               // a healthy run starts over
      {8s, 2h, 1s},
  };
  for (const Case& c : cases) {
    // A failure prints -1 where there was no previous wait.
    EXPECT_EQ(nextRestartWait(c.previous, c.ranFor), c.wait)
        << (c.previous ? c.previous->count() : -1) << "s before, ran "
        << std::chrono::duration_cast<std::chrono::milliseconds>(c.ranFor).count() << "ms";
  }
}

TEST(RestartScheduleTest, ABotThatDiesAtOnceWaitsOneTwoFourSecondsAndSoOn) {
  // Starts empty like a fresh start, so the first round gives 1 s; doubling 32 gives 64, which the
  // cap turns into the first 60.
  std::optional<std::chrono::seconds> wait;
  std::vector<long> waits;
  for (int i = 0; i < 9; ++i) {
    wait = nextRestartWait(wait, 100ms);
    waits.push_back(wait->count());
  }
  EXPECT_EQ(waits, (std::vector<long>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
}

}  // namespace
