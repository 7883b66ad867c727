/*
 * Checks the silence rules with made-up time points, so no test waits or starts a thread. One
 * table drives checkSilence() around its limit, another feeds setting texts to
 * parseSilenceMinute(), and the last test takes a single LastOutput through reads, marks and a
 * restart, where each step depends on the state the previous one left.
 */
#include "bots/silence_watch.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using TimePoint = Scheduler::Clock::time_point;

TEST(SilenceWatchTest, ALookSaysWhetherTheLimitIsReachedOrWhenItWillBe) {
  const TimePoint t0 = TimePoint() + 1h;
  struct Case {
    const char* name;
    TimePoint last, now;
    int limit;
    Scheduler::Clock::duration minute;
    bool silent;
    int64_t minutes;
    TimePoint due;
  } cases[] = {
      {"a line just now", t0, t0, 5, 60s, false, 0, t0 + 5min},
      {"a second short", t0, t0 + 5min - 1s, 5, 60s, false, 0, t0 + 5min},
      {"exactly reached", t0, t0 + 5min, 5, 60s, true, 5, {}},
      {"looked at late", t0, t0 + 12min + 59s, 5, 60s, true, 12, {}},
      {"a newer line moves it on", t0 + 3min, t0 + 5min, 5, 60s, false, 0, t0 + 8min},
      {"the longest limit", t0, t0 + 1439min, 1440, 60s, false, 0, t0 + 1440min},
      {"a minute of one second", t0, t0 + 2s, 2, 1s, true, 2, {}},
      {"a minute of one second, early", t0, t0 + 1500ms, 2, 1s, false, 0, t0 + 2s},
  };
  for (const Case& c : cases) {
    SilenceCheck check = checkSilence(c.last, c.now, c.limit, c.minute);
    EXPECT_EQ(check.silent, c.silent) << c.name;
    // Only one of the two fields has a meaning for each outcome, so the other is left unchecked.
    if (c.silent) {
      EXPECT_EQ(check.minutes, c.minutes) << c.name;
    } else {
      EXPECT_EQ(check.due, c.due) << c.name;
    }
  }
  // Division drops the remainder: 125 s holds two full minutes of 60 s, and 7 s holds three of 2
  // s.
  EXPECT_EQ(wholeMinutes(125s, 60s), 2);
  // A negative length, with the last line later than the look, counts as no minutes.
  EXPECT_EQ(wholeMinutes(-5s, 60s), 0);
  EXPECT_EQ(wholeMinutes(7s, 2s), 3);
}

// One million is the last value accepted; zero, a sign, a fraction, a space or a unit gives
// nothing, while empty text falls back to 60 s.
TEST(SilenceWatchTest, TheTestAidsMinuteIsAWholeNumberOfSeconds) {
  struct Case {
    const char* text;
    std::optional<std::chrono::seconds> minute;
  } cases[] = {{"", 60s},  {"1", 1s},    {"2", 2s},    {"0", {}},      {"-1", {}},
               {"1.5", {}}, {" 1", {}},   {"1s", {}},   {"1000000", 1000000s},
               {"1000001", {}}};
  for (const Case& c : cases) EXPECT_EQ(parseSilenceMinute(c.text), c.minute) << c.text;
}

TEST(SilenceWatchTest, AReadAndAMarkNeverMissEachOther) {
  const TimePoint start = TimePoint() + 1h;
  LastOutput output(start);
  EXPECT_EQ(output.last(), start);
  EXPECT_FALSE(output.heard(start + 10s));
  EXPECT_EQ(output.last(), start + 10s);
  // A read after the look took its time: the mark fails, the read stands.
  EXPECT_FALSE(output.markSilent(start));
  EXPECT_EQ(output.last(), start + 10s);
  // The mark takes now because it names the time of the latest read.
  EXPECT_TRUE(output.markSilent(start + 10s));
  EXPECT_EQ(output.last(), std::nullopt);
  // The first read after the mark says so, once.
  EXPECT_TRUE(output.heard(start + 20min));
  EXPECT_FALSE(output.heard(start + 21min));
  EXPECT_EQ(output.last(), start + 21min);
  // Turned off while silent, it counts from then.
  EXPECT_TRUE(output.markSilent(start + 21min));
  output.restart(start + 30min);
  EXPECT_EQ(output.last(), start + 30min);
  // restart() overwrote the mark with a plain time, so this read does not report the end of a
  // silence.
  EXPECT_FALSE(output.heard(start + 31min));
}

}  // namespace
