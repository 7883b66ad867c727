#include "bots/bot_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <system_error>
#include <thread>

#include "platform/system.h"
#include "platform/temporary_folder.h"

namespace {

using namespace std::chrono_literals;

ActivityLog makeLog() {
  return ActivityLog([] { return int64_t{0}; });
}

bool logHas(ActivityLog& log, const std::string& text) {
  for (const LogLine& line : log.backlog()) {
    if (line->text.find(text) != std::string::npos) return true;
  }
  return false;
}

bool waitFor(const std::function<bool()>& condition) {
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
    if (condition()) return true;
  }
  return false;
}

// A real interpreter, where the machine has one on PATH.
std::string python() {
  for (const char* name : {"python3", "python"}) {
    auto found = platform::findOnSearchPath(name);
    if (!found.empty()) return found.front();
  }
  return "";
}

TEST(BotProcessTest, RefusalsComeBackAsMessages) {
  platform::TemporaryFolder folder;
  ActivityLog log = makeLog();
  Bots noInterpreter(kBotTable, folder.path(), "", log);
  BotProcess& kestrel = noInterpreter.all()[0];
  EXPECT_EQ(noInterpreter.startBot(kestrel), "File kestrel.py tidak ditemukan");
  folder.write("kestrel.py", "print('x')\n");
  std::string failed = noInterpreter.startBot(kestrel);
  EXPECT_EQ(failed.rfind("Gagal start: ", 0), 0u) << failed;
  EXPECT_GT(failed.size(), 13u);
  EXPECT_FALSE(kestrel.Running);
  EXPECT_EQ(noInterpreter.stopBot(kestrel), "Kestrel tidak sedang berjalan");
  // Refusals are not logged.
  EXPECT_TRUE(log.backlog().empty());
}

TEST(BotProcessTest, StartThatCannotCreateItsThreadsFailsCleanly) {
  std::string interpreter = python();
  if (interpreter.empty()) GTEST_SKIP() << "no Python interpreter on PATH";
  // The bot leaves a mark as soon as it runs; a child that was not ended
  // at once would leave it.
  const char script[] =
      "import time\ntime.sleep(0.3)\nopen('ran', 'w').close()\ntime.sleep(30)\n";
  for (int failingCall = 1; failingCall <= 3; ++failingCall) {
    SCOPED_TRACE("thread " + std::to_string(failingCall) + " cannot be created");
    platform::TemporaryFolder folder;
    folder.write("kestrel.py", script);
    ActivityLog log = makeLog();
    int calls = 0;
    Bots bots(kBotTable, folder.path(), interpreter, log, [&](std::function<void()> body) {
      if (++calls == failingCall) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      startDetachedThread(std::move(body));
    });
    BotProcess& kestrel = bots.all()[0];
    std::string result = bots.startBot(kestrel);
    EXPECT_EQ(result.rfind("Gagal start: ", 0), 0u) << result;
    EXPECT_NE(result.find(std::make_error_code(std::errc::resource_unavailable_try_again).message()),
              std::string::npos)
        << result;
    EXPECT_FALSE(kestrel.Running);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(platform::fileStatus(folder.path("ran")), platform::FileStatus::kMissing);
    // Nothing of the abandoned run reaches the log.
    EXPECT_TRUE(log.backlog().empty());
  }
}

TEST(BotProcessTest, RunIsLoggedInOrderAndEndsAfterItsLastLines) {
  std::string interpreter = python();
  if (interpreter.empty()) GTEST_SKIP() << "no Python interpreter on PATH";
  platform::TemporaryFolder folder;
  folder.write("kestrel.py", "import sys\nprint('one')\nprint('two', file=sys.stderr)\n");
  ActivityLog log = makeLog();
  Bots bots(kBotTable, folder.path(), interpreter, log);
  BotProcess& kestrel = bots.all()[0];
  EXPECT_EQ(bots.startBot(kestrel), "Kestrel started");
  ASSERT_TRUE(waitFor([&] { return logHas(log, "Kestrel telah berhenti"); }));
  std::vector<std::string> texts;
  for (const LogLine& line : log.backlog()) texts.push_back(line->text.substr(11));
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0].rfind("[System] \xF0\x9F\x9A\x80 Kestrel STARTED (PID: ", 0), 0u) << texts[0];
  EXPECT_EQ(std::set<std::string>(texts.begin() + 1, texts.begin() + 3),
            (std::set<std::string>{"[Kestrel] one", "[Kestrel] two"}));
  EXPECT_EQ(texts[3], "[System] \xE2\x9A\xA0\xEF\xB8\x8F Kestrel telah berhenti");
  EXPECT_TRUE(waitFor([&] { return !kestrel.Running; }));
}

}  // namespace
