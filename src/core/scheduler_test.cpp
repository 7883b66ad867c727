#include "core/scheduler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/mutex.h"

namespace {

using namespace std::chrono_literals;

TEST(SchedulerTest, ManualClockRunsTasksInTimeOrderAndNotCancelledOnes) {
  ManualScheduler scheduler;
  auto start = scheduler.now();
  std::vector<std::string> ran;
  auto record = [&](std::string what) {
    return [&ran, &scheduler, start, what] {
      // Dividing durations drops the fraction, so a task run at 2.5 s is recorded as "@2".
      ran.push_back(what + "@" + std::to_string((scheduler.now() - start) / 1s));
    };
  };
  scheduler.runAt(start + 3s, record("c"));
  scheduler.runAt(start + 1s, record("a"));
  Scheduler::TaskId dropped = scheduler.runAt(start + 2s, record("dropped"));
  scheduler.runAt(start + 1s, record("b"));  // same time: planned order
  EXPECT_TRUE(scheduler.cancel(dropped));
  EXPECT_FALSE(scheduler.cancel(dropped));
  // A task may plan another, which runs in the same advance when due.
  scheduler.runAt(start + 2s, [&] { scheduler.runAt(scheduler.now() + 500ms, record("d")); });
  // Stops at 2.5 s: the task at 2 s plans "d" for 2 s + 500 ms, just inside this step, while "c"
  // at 3 s has to wait.
  scheduler.advance(2500ms);
  EXPECT_EQ(ran, (std::vector<std::string>{"a@1", "b@1", "d@2"}));
  scheduler.advance(1s);
  EXPECT_EQ(ran.back(), "c@3");
  EXPECT_EQ(scheduler.now() - start, 3500ms);
}

TEST(SchedulerTest, ThreadSchedulerRunsADueTaskAndNeverACancelledOne) {
  ScaledClock clock;
  ThreadScheduler scheduler(clock);
  platform::Mutex mu;
  platform::CondVar done;
  std::vector<int> ran;
  auto add = [&](int n) {
    return [&, n] {
      platform::MutexLock lock(mu);
      ran.push_back(n);
      done.notifyAll();
    };
  };
  auto now = scheduler.now();
  Scheduler::TaskId late = scheduler.runAt(now + 50ms, add(2));
  scheduler.runAt(now + 150ms, add(3));
  // Planned after a later one, due before it: the thread must wake early.
  scheduler.runAt(now + 10ms, add(1));
  EXPECT_TRUE(scheduler.cancel(late));
  platform::MutexLock lock(mu);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (ran.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    done.waitUntil(mu, deadline);
  }
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));
  EXPECT_GE(std::chrono::steady_clock::now() - now, 150ms);
}

// On a clock 3600 times as fast, a task planned an hour ahead runs about
// a second later: the thread sleeps until the clock's time, not the
// computer's.
TEST(SchedulerTest, ThreadSchedulerWaitsOnItsClock) {
  ScaledClock clock(3600);
  ThreadScheduler scheduler(clock);
  platform::Mutex mu;
  platform::CondVar done;
  bool ran = false;
  auto planned = scheduler.now();
  auto realStart = std::chrono::steady_clock::now();
  scheduler.runAt(planned + 1h, [&] {
    platform::MutexLock lock(mu);
    ran = true;
    done.notifyAll();
  });
  platform::MutexLock lock(mu);
  auto deadline = realStart + 30s;
  while (!ran && std::chrono::steady_clock::now() < deadline) done.waitUntil(mu, deadline);
  EXPECT_TRUE(ran);
  EXPECT_GE(scheduler.now() - planned, 1h);
  EXPECT_GE(std::chrono::steady_clock::now() - realStart, 1s);
}

}  // namespace
