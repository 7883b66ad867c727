// What the bots' tests share: waiting for what a bot's threads do and
// reading the log they write (core/test_helpers.h), and Kestrel run by the
// machine's Python. For tests only.
#ifndef KESTREL_BOTS_BOT_TEST_HELPERS_H_
#define KESTREL_BOTS_BOT_TEST_HELPERS_H_

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "bots/bot_process.h"
#include "core/activity_log.h"
#include "core/scheduler.h"
#include "core/test_helpers.h"
#include "platform/system.h"
#include "platform/temporary_folder.h"

inline ActivityLog makeLog() {
  return ActivityLog([] { return int64_t{0}; });
}

inline bool logHas(ActivityLog& log, const std::string& text) {
  for (const LogLine& line : log.backlog()) {
    if (line->text.find(text) != std::string::npos) return true;
  }
  return false;
}

// How many lines of the log hold `text`.
inline size_t logCount(ActivityLog& log, const std::string& text) {
  size_t count = 0;
  for (const LogLine& line : log.backlog()) count += line->text.find(text) != std::string::npos;
  return count;
}

// A real interpreter, where the machine has one on PATH.
inline std::string python() {
  for (const char* name : {"python3", "python"}) {
    auto found = platform::findOnSearchPath(name);
    if (!found.empty()) return found.front();
  }
  return "";
}

// The computer's clock, for the bots of a test: a run's threads, which
// nothing may be left to wait for when a start fails, outlive the test.
inline Clock& lastingClock() {
  static ScaledClock clock;
  return clock;
}

// Kestrel in a folder of its own, run by the machine's Python, on a clock
// that moves only when told.
class KestrelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (interpreter.empty()) GTEST_SKIP() << "no Python interpreter on PATH";
  }

  std::string interpreter = python();
  platform::TemporaryFolder folder;
  ActivityLog log = makeLog();
  ManualScheduler scheduler;
  Clock& clock = lastingClock();
  Bots bots{kBotTable, folder.path(), interpreter, log, scheduler, clock};
  BotProcess& kestrel = bots.all()[0];
};

#endif  // KESTREL_BOTS_BOT_TEST_HELPERS_H_
