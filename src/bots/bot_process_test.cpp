#include "bots/bot_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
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
  ManualScheduler scheduler;
  Bots noInterpreter(kBotTable, folder.path(), "", log, scheduler);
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
    ManualScheduler scheduler;
    Bots bots(kBotTable, folder.path(), interpreter, log, scheduler, [&](std::function<void()> body) {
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
  ManualScheduler scheduler;
  Bots bots(kBotTable, folder.path(), interpreter, log, scheduler);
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

// The System lines of the log from `from` on, without their time.
std::vector<std::string> systemLines(ActivityLog& log, size_t from = 0) {
  std::vector<std::string> texts;
  std::vector<LogLine> lines = log.backlog();
  for (size_t i = from; i < lines.size(); ++i) {
    const std::string& text = lines[i]->text;
    if (text.find("[System] ") != std::string::npos) texts.push_back(text.substr(20));
  }
  return texts;
}

TEST(BotProcessTest, ARunIsRecordedFromItsStartToItsEnd) {
  std::string interpreter = python();
  if (interpreter.empty()) GTEST_SKIP() << "no Python interpreter on PATH";
  platform::TemporaryFolder folder;
  folder.write("kestrel.py", "import time\ntime.sleep(60)\n");
  ActivityLog log = makeLog();
  ManualScheduler scheduler;
  Bots bots(kBotTable, folder.path(), interpreter, log, scheduler);
  BotProcess& kestrel = bots.all()[0];
  RunRecord record(folder.path(kRunRecordFile));
  int64_t before = platform::secondsNow();
  EXPECT_EQ(bots.startBot(kestrel), "Kestrel started");
  std::vector<RecordedRun> runs = record.read();
  ASSERT_EQ(runs.size(), 1u);
  int pid = *kestrel.report().pid;
  EXPECT_EQ(runs[0], (RecordedRun{"kestrel", pid, *platform::processStartTime(pid),
                                  kestrel.report().startedAt, interpreter, "kestrel.py"}));
  EXPECT_GE(runs[0].startedAt, before);
  EXPECT_EQ(bots.stopBot(kestrel), "Kestrel stopped");
  ASSERT_TRUE(waitFor([&] { return logHas(log, "Kestrel telah berhenti"); }));
  EXPECT_EQ(platform::fileStatus(folder.path(kRunRecordFile)), platform::FileStatus::kMissing);

  // A record that cannot be written is said, and the bot runs all the same.
  std::filesystem::create_directory(std::filesystem::u8path(folder.path(kRunRecordFile)));
  EXPECT_EQ(bots.startBot(kestrel), "Kestrel started");
  EXPECT_TRUE(logHas(log, "] [System] \xE2\x9D\x8C Gagal menyimpan kestrel-launcher.run: "));
  EXPECT_EQ(bots.stopBot(kestrel), "Kestrel stopped");
  // The watcher uses the bots until it has said so.
  ASSERT_TRUE(waitFor([&] { return systemLines(log).size() == 7; }));
}

const std::string kRestartIn = "\xF0\x9F\x94\x81 Kestrel dijalankan ulang dalam ";
const std::string kCancelled =
    "\xE2\x8F\xB9\xEF\xB8\x8F Restart Kestrel yang direncanakan dibatalkan";

// Kestrel with auto-restart on, on a clock that moves only when told.
class RestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (interpreter.empty()) GTEST_SKIP() << "no Python interpreter on PATH";
    bots.setAutoRestart(kestrel, true);
  }

  std::string interpreter = python();
  platform::TemporaryFolder folder;
  ActivityLog log = makeLog();
  ManualScheduler scheduler;
  Bots bots{kBotTable, folder.path(), interpreter, log, scheduler};
  BotProcess& kestrel = bots.all()[0];
};

TEST_F(RestartTest, AnUnaskedEndIsRestartedOnTheScheduleUntilAStopCancelsIt) {
  folder.write("kestrel.py", "import sys\nsys.exit(3)\n");
  auto start = scheduler.now();
  EXPECT_EQ(bots.startBot(kestrel), "Kestrel started");
  // The clock stands still, so every run is short: 1 s, 2 s, 4 s.
  Scheduler::Clock::duration waited{};
  for (int seconds : {1, 2, 4}) {
    SCOPED_TRACE(seconds);
    ASSERT_TRUE(waitFor([&] { return logHas(log, kRestartIn + std::to_string(seconds) + " "); }));
    Scheduler::Clock::time_point due;
    ASSERT_TRUE(scheduler.nextDue(&due));
    EXPECT_EQ(due - (start + waited), std::chrono::seconds(seconds));
    ASSERT_TRUE(kestrel.report().restartDue);
    EXPECT_EQ(*kestrel.report().restartDue, due);
    std::optional<BotProcess::Exit> exit = kestrel.report().lastExit;
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 3);
    EXPECT_FALSE(exit->signal);
    EXPECT_FALSE(exit->asked);
    EXPECT_FALSE(kestrel.report().pid);
    EXPECT_EQ(kestrel.report().restarts, seconds == 1 ? 0 : seconds == 2 ? 1 : 2);
    std::vector<std::string> lines = systemLines(log);
    // The plan follows the end line.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "\xE2\x9A\xA0\xEF\xB8\x8F Kestrel telah berhenti");
    if (seconds < 4) {
      scheduler.advance(std::chrono::seconds(seconds));
      waited += std::chrono::seconds(seconds);
    }
  }
  size_t before = log.backlog().size();
  EXPECT_EQ(bots.stopBot(kestrel), "Restart Kestrel yang direncanakan dibatalkan");
  EXPECT_EQ(systemLines(log, before), std::vector<std::string>{kCancelled});
  Scheduler::Clock::time_point due;
  EXPECT_FALSE(scheduler.nextDue(&due));
  EXPECT_FALSE(kestrel.report().restartDue);
  EXPECT_EQ(bots.stopBot(kestrel), "Kestrel tidak sedang berjalan");
  scheduler.advance(std::chrono::minutes(5));
  EXPECT_FALSE(kestrel.Running);
  EXPECT_EQ(systemLines(log, before).size(), 1u);
}

TEST_F(RestartTest, AStartOrTurningTheOptionOffDuringTheWaitEndsTheWait) {
  folder.write("kestrel.py", "pass\n");
  Scheduler::Clock::time_point due;

  // A Start during the wait starts at once, and only once.
  EXPECT_EQ(bots.startBot(kestrel), "Kestrel started");
  ASSERT_TRUE(waitFor([&] { return scheduler.nextDue(&due); }));
  EXPECT_EQ(bots.startBot(kestrel), "Kestrel started");
  EXPECT_FALSE(kestrel.report().restartDue);
  // Its end plans a new restart, from 1 s again: a Start by hand starts over.
  ASSERT_TRUE(waitFor([&] { return scheduler.nextDue(&due); }));
  EXPECT_EQ(due - scheduler.now(), std::chrono::seconds(1));

  // Turning the option off cancels the restart; a restart that fails is
  // logged and planned again.
  size_t before = log.backlog().size();
  bots.setAutoRestart(kestrel, false);
  EXPECT_EQ(systemLines(log, before), std::vector<std::string>{kCancelled});
  EXPECT_FALSE(scheduler.nextDue(&due));
  EXPECT_EQ(kestrel.report().restarts, 0);

  bots.setAutoRestart(kestrel, true);
  EXPECT_EQ(bots.startBot(kestrel), "Kestrel started");
  ASSERT_TRUE(waitFor([&] { return scheduler.nextDue(&due); }));
  std::filesystem::remove(std::filesystem::u8path(folder.path("kestrel.py")));
  before = log.backlog().size();
  scheduler.advance(std::chrono::seconds(1));
  EXPECT_EQ(systemLines(log, before),
            (std::vector<std::string>{
                "\xE2\x9D\x8C Kestrel gagal dijalankan ulang: File kestrel.py tidak ditemukan",
                kRestartIn + "2 detik"}));
  EXPECT_FALSE(kestrel.Running);
}

// A Stop is final: whatever auto-restart says, the bot stays stopped until
// someone starts it.
TEST_F(RestartTest, AStopOfARunningBotIsNeverFollowedByARestart) {
  folder.write("kestrel.py", "import time\ntime.sleep(60)\n");
  EXPECT_EQ(bots.startBot(kestrel), "Kestrel started");
  EXPECT_EQ(bots.stopBot(kestrel), "Kestrel stopped");
  ASSERT_TRUE(waitFor([&] { return logHas(log, "Kestrel telah berhenti"); }));
  scheduler.advance(std::chrono::minutes(5));
  Scheduler::Clock::time_point due;
  EXPECT_FALSE(scheduler.nextDue(&due));
  EXPECT_FALSE(kestrel.report().restartDue);
  EXPECT_FALSE(kestrel.Running);
  EXPECT_FALSE(logHas(log, kRestartIn));
  ASSERT_TRUE(kestrel.report().lastExit);
  EXPECT_TRUE(kestrel.report().lastExit->asked);
  EXPECT_EQ(kestrel.report().restarts, 0);
}

TEST_F(RestartTest, AStopWhileTheWatcherDecidesIsNeverFollowedByARestart) {
  // The bot ends by itself at the moment of the Stop: its watcher is held
  // until the Stop has been answered.
  folder.write("kestrel.py", "import sys\nsys.exit(3)\n");
  platform::Mutex mu;
  platform::CondVar changed;
  std::function<void()> watcher;
  int pumpsDone = 0;
  auto startThread = [&](std::function<void()> body) {
    platform::MutexLock lock(mu);
    if (!watcher) {
      watcher = std::move(body);
      return;
    }
    std::thread([&, body] {
      body();
      platform::MutexLock done(mu);
      ++pumpsDone;
      changed.notifyAll();
    }).detach();
  };
  Bots held(kBotTable, folder.path(), interpreter, log, scheduler, startThread);
  BotProcess& bot = held.all()[0];
  held.setAutoRestart(bot, true);
  EXPECT_EQ(held.startBot(bot), "Kestrel started");
  {
    // Both pipes closed: the bot has ended.
    platform::MutexLock lock(mu);
    while (pumpsDone < 2) changed.wait(mu);
  }
  EXPECT_EQ(held.stopBot(bot), "Kestrel stopped");
  watcher();
  EXPECT_TRUE(logHas(log, "Kestrel telah berhenti"));
  scheduler.advance(std::chrono::minutes(5));
  Scheduler::Clock::time_point due;
  EXPECT_FALSE(scheduler.nextDue(&due));
  EXPECT_FALSE(bot.Running);
  EXPECT_FALSE(logHas(log, kRestartIn));
}

TEST_F(RestartTest, AStartAtLaunchClearsAPlannedRestart) {
  // The first run ends at once and plans a restart; the start at launch
  // then comes first, and its run lasts.
  folder.write("kestrel.py",
               "import os, sys, time\n"
               "if not os.path.exists('again'):\n    sys.exit(3)\n"
               "time.sleep(60)\n");
  EXPECT_EQ(bots.startBot(kestrel), "Kestrel started");
  Scheduler::Clock::time_point due;
  ASSERT_TRUE(waitFor([&] { return scheduler.nextDue(&due); }));
  folder.write("again", "");
  bots.startUnattended({&kestrel}, std::chrono::milliseconds(0));
  scheduler.advance(std::chrono::milliseconds(0));
  EXPECT_TRUE(kestrel.Running);
  EXPECT_FALSE(kestrel.report().restartDue);
  // One Stop ends the run, instead of cancelling a restart that is no more.
  size_t before = log.backlog().size();
  EXPECT_EQ(bots.stopBot(kestrel), "Kestrel stopped");
  ASSERT_TRUE(waitFor([&] { return logHas(log, "Kestrel telah berhenti"); }));
  ASSERT_TRUE(waitFor([&] { return systemLines(log, before).size() == 2; }));
  EXPECT_EQ(systemLines(log, before)[1], "\xE2\x9A\xA0\xEF\xB8\x8F Kestrel telah berhenti");
  scheduler.advance(std::chrono::minutes(5));
  EXPECT_FALSE(kestrel.Running);
  EXPECT_FALSE(scheduler.nextDue(&due));
}

}  // namespace
