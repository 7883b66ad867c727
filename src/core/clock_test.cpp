#include "core/clock.h"

#include <gtest/gtest.h>

#include "platform/system.h"

namespace {

using namespace std::chrono_literals;

TEST(ClockTest, TimeScaleTakesWholeNumbersFromOneTo3600) {
  struct Case {
    const char* text;
    std::optional<int> scale;
  } cases[] = {{"", 1},         {"1", 1},        {"720", 720},          {"3600", 3600},
               {"0", {}},       {"3601", {}},    {"-5", {}},            {"7.5", {}},
               {" 720", {}},    {"720x", {}},    {"99999999999999999999", {}}};
  for (const Case& c : cases) EXPECT_EQ(parseTimeScale(c.text), c.scale) << c.text;
}

// Both sides at the computer's pace: the monotonic one is the computer's,
// the wall clock its clock, and a wait lasts what it says.
TEST(ClockTest, AtOneEverySideKeepsTheComputersPace) {
  ScaledClock clock;
  auto realBefore = Clock::Steady::now();
  auto before = clock.now();
  int64_t wallBefore = platform::secondsNow();
  EXPECT_LE(wallBefore, clock.secondsNow());
  clock.sleepFor(50ms);
  auto slept = clock.now() - before;
  EXPECT_GE(slept, 50ms);
  EXPECT_LE(slept, Clock::Steady::now() - realBefore);
  EXPECT_LE(clock.secondsNow(), platform::secondsNow());
}

// At 720 a wait of a launcher's minute is over in a twelfth of a second of
// the computer's, the monotonic side has moved on by that minute or more,
// and the wall clock with it.
TEST(ClockTest, ScaledDurationsAreThatManyTimesShorter) {
  ScaledClock clock(720);
  int64_t wallBefore = clock.secondsNow();
  auto before = clock.now();
  auto realBefore = Clock::Steady::now();
  clock.sleepFor(60s);
  auto real = Clock::Steady::now() - realBefore;
  EXPECT_GE(real, 60s / 720);
  EXPECT_LT(real, 60s);
  EXPECT_GE(clock.now() - before, 60s);
  EXPECT_GE(clock.secondsNow() - wallBefore, 59);
}

// A wait on the clock's condition lasts until the clock reaches its
// deadline, not the computer's clock.
TEST(ClockTest, ScaledWaitEndsWhenTheClockReachesItsDeadline) {
  ScaledClock clock(3600);
  platform::Mutex mu;
  platform::CondVar changed;
  auto deadline = clock.now() + 10min;
  auto realBefore = Clock::Steady::now();
  {
    platform::MutexLock lock(mu);
    while (clock.now() < deadline) clock.waitUntil(changed, mu, deadline);
  }
  EXPECT_LT(Clock::Steady::now() - realBefore, 10min);
  EXPECT_GE(Clock::Steady::now() - realBefore, 10min / 3600);
}

// The wall clock runs from the origin: one started an hour after it, at
// 720, is already 720 hours past it, as the first launcher's clock would
// show by then.
TEST(ClockTest, WallClockRunsFromItsOrigin) {
  int64_t now = platform::secondsNow();
  ScaledClock later(720, now - 3600);
  int64_t shown = later.secondsNow();
  EXPECT_GE(shown, now - 3600 + 720 * 3600);
  EXPECT_LE(shown, now - 3600 + 720 * 3601);
  // An origin in the future is taken as now.
  ScaledClock ahead(720, now + 100000);
  EXPECT_LT(ahead.secondsNow(), now + 3600);
}

// Midnight comes at the scaled pace: a clock set to show an hour or two
// before a local midnight shows the next day within seconds of the
// computer's. Its wall clock moves from its origin in steps of the scale,
// so the start is chosen one step early.
TEST(ClockTest, MidnightComesAtTheScaledPace) {
  int64_t now = platform::secondsNow();
  int offset = platform::localTime(now).utcOffsetSeconds;
  int64_t midnight = ((now + offset) / 86400 + 2) * 86400 - offset;
  // It shows now + (now - origin) * 3599 at first.
  int64_t origin = now - ((midnight - now) / 3599 - 1);
  ScaledClock clock(3600, origin);
  platform::LocalTime before = platform::localTime(clock.secondsNow());
  EXPECT_LT(clock.secondsNow(), midnight);
  auto realBefore = Clock::Steady::now();
  platform::Mutex mu;
  platform::CondVar changed;
  auto deadline = clock.now() + 3h;
  {
    platform::MutexLock lock(mu);
    while (clock.now() < deadline) clock.waitUntil(changed, mu, deadline);
  }
  EXPECT_LT(Clock::Steady::now() - realBefore, 1min);
  platform::LocalTime after = platform::localTime(clock.secondsNow());
  EXPECT_GE(clock.secondsNow(), midnight);
  EXPECT_NE(after.day, before.day);
  EXPECT_LT(after.hour, 3);
}

}  // namespace
