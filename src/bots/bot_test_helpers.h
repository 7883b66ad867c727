// What the bots' tests share: waiting for what a bot's threads do, reading
// the log they write, and Kestrel run by the machine's Python. For tests
// only.
#ifndef KESTREL_BOTS_BOT_TEST_HELPERS_H_
#define KESTREL_BOTS_BOT_TEST_HELPERS_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bots/bot_process.h"
#include "core/activity_log.h"
#include "core/scheduler.h"
#include "platform/system.h"
#include "platform/temporary_folder.h"

// Whether `condition` comes true within 10 seconds: a loaded machine is
// slow, but a bot's threads that never do it must not hang the tests.
inline bool waitFor(const std::function<bool()>& condition) {
  using namespace std::chrono_literals;
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
    if (condition()) return true;
  }
  return false;
}

// The System lines of the log from `from` on, without their time.
inline std::vector<std::string> systemLines(ActivityLog& log, size_t from = 0) {
  std::vector<std::string> texts;
  std::vector<LogLine> lines = log.backlog();
  for (size_t i = from; i < lines.size(); ++i) {
    const std::string& text = lines[i]->text;
    if (text.find("[System] ") != std::string::npos) texts.push_back(text.substr(20));
  }
  return texts;
}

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
  Bots bots{kBotTable, folder.path(), interpreter, log, scheduler};
  BotProcess& kestrel = bots.all()[0];
};

#endif  // KESTREL_BOTS_BOT_TEST_HELPERS_H_
