#include "bots/bot_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <system_error>
#include <thread>

#include "bots/bot_test_helpers.h"
#include "platform/system.h"
#include "platform/temporary_folder.h"

namespace {

using namespace std::chrono_literals;

TEST(BotProcessTest, RefusalsComeBackAsMessages) {
  platform::TemporaryFolder folder;
  ActivityLog log = makeLog();
  ManualScheduler scheduler;
  ScaledClock clock;
  Bots noInterpreter(kBotTable, folder.path(), "", log, scheduler, clock);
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
  // The run's one thread in the bots.
  for (int failingCall = 1; failingCall <= 1; ++failingCall) {
    SCOPED_TRACE("thread " + std::to_string(failingCall) + " cannot be created");
    platform::TemporaryFolder folder;
    folder.write("kestrel.py", script);
    ActivityLog log = makeLog();
    int calls = 0;
    ManualScheduler scheduler;
    Bots bots(kBotTable, folder.path(), interpreter, log, scheduler, lastingClock(),
              [&](std::function<void()> body) {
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

TEST_F(KestrelTest, RunIsLoggedInOrderAndEndsAfterItsLastLines) {
  folder.write("kestrel.py", "import sys\nprint('one')\nprint('two', file=sys.stderr)\n");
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

TEST_F(KestrelTest, ARunIsRecordedFromItsStartToItsEnd) {
  folder.write("kestrel.py", "import time\ntime.sleep(60)\n");
  RunRecord record(folder.path(kRunRecordFile), [] {});
  int64_t before = platform::secondsNow();
  EXPECT_EQ(bots.startBot(kestrel), "Kestrel started");
  std::vector<RecordedRun> runs = record.read().runs;
  ASSERT_EQ(runs.size(), 1u);
  int pid = *kestrel.report().pid;
  // Its run id names its keeper.
  EXPECT_EQ(runs[0].keeper.size(), 32u);
  EXPECT_EQ(runs[0], (RecordedRun{"kestrel", pid, *platform::processStartTime(pid),
                                  kestrel.report().startedAt, interpreter, "kestrel.py",
                                  platform::bootId(), runs[0].keeper}));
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

TEST_F(KestrelTest, ARunsLinesAreCountedAsItsPumpsReadThem) {
  // Both streams, a burst that comes in large reads, a line that brings a
  // System line of its own, and a last line without its line end.
  folder.write("kestrel.py",
               "import sys\n"
               "for i in range(2000):\n    print('line %d' % i)\n"
               "print('on stderr', file=sys.stderr)\n"
               "print(\"ModuleNotFoundError: No module named 'telethon'\")\n"
               "sys.stdout.write('no end')\n");
  EXPECT_EQ(bots.startBot(kestrel), "Kestrel started");
  ASSERT_TRUE(waitFor([&] { return logHas(log, "Kestrel telah berhenti"); }));
  std::shared_ptr<const std::atomic<uint64_t>> first = kestrel.report().lines;
  ASSERT_TRUE(first);
  EXPECT_EQ(first->load(), 2003u);
  EXPECT_TRUE(logHas(log, "[Kestrel] no end"));

  // Each run counts from its own start; the last one's count stays.
  folder.write("kestrel.py", "print('one')\n");
  EXPECT_EQ(bots.startBot(kestrel), "Kestrel started");
  std::shared_ptr<const std::atomic<uint64_t>> second = kestrel.report().lines;
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  ASSERT_TRUE(waitFor([&] { return second->load() == 1; }));
  EXPECT_EQ(first->load(), 2003u);
  // The watcher uses the bots until it has said so.
  ASSERT_TRUE(waitFor([&] {
    std::vector<std::string> lines = systemLines(log);
    return std::count(lines.begin(), lines.end(),
                      "\xE2\x9A\xA0\xEF\xB8\x8F Kestrel telah berhenti") == 2;
  }));
}

const std::string kRestartIn = "\xF0\x9F\x94\x81 Kestrel dijalankan ulang dalam ";
const std::string kCancelled =
    "\xE2\x8F\xB9\xEF\xB8\x8F Restart Kestrel yang direncanakan dibatalkan";

// Kestrel with auto-restart on, on a clock that moves only when told.
class RestartTest : public KestrelTest {
 protected:
  void SetUp() override {
    KestrelTest::SetUp();
    if (!IsSkipped()) bots.setAutoRestart(kestrel, true);
  }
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
  // The bot ends by itself at the moment of the Stop: the run's thread is
  // held until the Stop has been answered.
  folder.write("kestrel.py", "import sys\nsys.exit(3)\n");
  platform::Mutex mu;
  std::function<void()> watcher;
  auto startThread = [&](std::function<void()> body) {
    platform::MutexLock lock(mu);
    watcher = std::move(body);
  };
  Bots held(kBotTable, folder.path(), interpreter, log, scheduler, clock, startThread);
  BotProcess& bot = held.all()[0];
  held.setAutoRestart(bot, true);
  EXPECT_EQ(held.startBot(bot), "Kestrel started");
  // The bot has ended.
  int pid = *bot.report().pid;
  ASSERT_TRUE(waitFor([&] { return !platform::processStartTime(pid); }));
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

namespace {

const std::string kSilentFor = "\xE2\x8F\xB0 Kestrel tidak mencetak apa pun selama ";
const std::string kEndedBySilence =
    "\xE2\x8F\xB0 Kestrel dihentikan paksa karena diam dan akan dijalankan ulang";

// Kestrel with its silence watch on 5 minutes, on a clock that moves only
// when told, its events recorded.
class SilenceTest : public KestrelTest {
 protected:
  void SetUp() override {
    KestrelTest::SetUp();
    if (IsSkipped()) return;
    bots.setObserver([this](const BotEvent& event) {
      platform::MutexLock lock(eventsMu);
      events.push_back(event);
    });
  }

  // The threads of a run use this fixture until its end has been told:
  // every run is ended and told before the fixture goes.
  void TearDown() override {
    if (interpreter.empty()) return;
    bots.stopBot(kestrel);
    EXPECT_TRUE(waitFor([&] {
      return eventsOf(BotEvent::kEnded).size() == eventsOf(BotEvent::kStarted).size();
    }));
    // The watcher that told it lets go of the bot's lock last.
    platform::MutexLock lock(kestrel.mu);
  }

  std::vector<BotEvent> eventsOf(BotEvent::Kind kind) {
    platform::MutexLock lock(eventsMu);
    std::vector<BotEvent> chosen;
    for (const BotEvent& event : events) {
      if (event.kind == kind) chosen.push_back(event);
    }
    return chosen;
  }

  // Starts Kestrel and waits until its run has printed `lines` times "up".
  void startAndHearUp(size_t lines = 1) {
    EXPECT_EQ(bots.startBot(kestrel), "Kestrel started");
    awaitUp(lines);
  }
  void awaitUp(size_t lines) {
    ASSERT_TRUE(waitFor([&] { return logCount(log, "[Kestrel] up") >= lines; }));
  }

  platform::Mutex eventsMu;
  std::vector<BotEvent> events GUARDED_BY(eventsMu);
  Scheduler::Clock::time_point due;
};

TEST_F(SilenceTest, ASilenceIsSaidOnceAndEndsWithTheNextLine) {
  // The line after the silence comes in two writes, as print's text and its
  // line end may.
  folder.write("kestrel.py",
               "import os, sys, time\nprint('up')\n"
               "while not os.path.exists('go'):\n    time.sleep(0.01)\n"
               "sys.stdout.write('aga')\ntime.sleep(0.3)\nprint('in')\ntime.sleep(60)\n");
  bots.setSilenceWatch(kestrel, 5, false);
  auto start = scheduler.now();
  startAndHearUp();
  // One look, at the moment the silence would be reached.
  ASSERT_TRUE(scheduler.nextDue(&due));
  EXPECT_EQ(due, start + 5min);
  scheduler.advance(5min - 1s);
  EXPECT_EQ(logCount(log, kSilentFor), 0u);
  EXPECT_FALSE(kestrel.report().silentSince);
  scheduler.advance(1s);
  EXPECT_EQ(systemLines(log).back(), kSilentFor + "5 menit");
  EXPECT_EQ(kestrel.report().silentSince, start);
  ASSERT_EQ(eventsOf(BotEvent::kSilent).size(), 1u);
  EXPECT_EQ(eventsOf(BotEvent::kSilent)[0].silentMinutes, 5);
  EXPECT_FALSE(eventsOf(BotEvent::kSilent)[0].bySilence);
  // Once per silence, and nothing looks while it lasts.
  EXPECT_FALSE(scheduler.nextDue(&due));
  scheduler.advance(30min);
  EXPECT_EQ(logCount(log, kSilentFor), 1u);
  EXPECT_TRUE(kestrel.Running);

  folder.write("go", "");
  ASSERT_TRUE(waitFor([&] { return logHas(log, "mencetak lagi"); }));
  std::vector<LogLine> lines = log.backlog();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2]->text.substr(11), "[Kestrel] again");
  EXPECT_EQ(lines.back()->text.substr(20),
            "\xE2\x9C\x85 Kestrel mencetak lagi setelah 35 menit diam");
  EXPECT_FALSE(kestrel.report().silentSince);
  ASSERT_EQ(eventsOf(BotEvent::kSpeaksAgain).size(), 1u);
  EXPECT_EQ(eventsOf(BotEvent::kSpeaksAgain)[0].silentMinutes, 35);
  // The next silence counts from that line.
  ASSERT_TRUE(scheduler.nextDue(&due));
  EXPECT_EQ(due, start + 40min);
  scheduler.advance(5min);
  EXPECT_EQ(logCount(log, kSilentFor), 2u);
  EXPECT_EQ(systemLines(log).back(), kSilentFor + "5 menit");
  EXPECT_EQ(bots.stopBot(kestrel), "Kestrel stopped");
  EXPECT_FALSE(kestrel.report().silentSince);
}

TEST_F(SilenceTest, ALineBeforeTheLimitMovesTheLookOn) {
  folder.write("kestrel.py",
               "import os, time\nprint('up')\n"
               "while not os.path.exists('go'):\n    time.sleep(0.01)\n"
               "print('up')\ntime.sleep(60)\n");
  bots.setSilenceWatch(kestrel, 5, false);
  auto start = scheduler.now();
  startAndHearUp();
  scheduler.advance(3min);
  folder.write("go", "");
  awaitUp(2);
  // The look planned for 5 minutes finds the newer line and looks again
  // 5 minutes after it.
  scheduler.advance(2min);
  EXPECT_EQ(logCount(log, kSilentFor), 0u);
  ASSERT_TRUE(scheduler.nextDue(&due));
  EXPECT_EQ(due, start + 8min);
  scheduler.advance(3min);
  EXPECT_EQ(logCount(log, kSilentFor), 1u);
  EXPECT_FALSE(logHas(log, "mencetak lagi"));
  bots.stopBot(kestrel);
}

TEST_F(SilenceTest, TurningTheWatchOffOrAStopEndsItAndANewRunStartsItAfresh) {
  folder.write("kestrel.py", "import time\nprint('up')\ntime.sleep(60)\n");
  bots.setSilenceWatch(kestrel, 5, true);
  auto start = scheduler.now();
  startAndHearUp();
  ASSERT_TRUE(scheduler.nextDue(&due));

  // Off: nothing looks any more.
  bots.setSilenceWatch(kestrel, 0, true);
  EXPECT_FALSE(scheduler.nextDue(&due));
  scheduler.advance(10min);
  EXPECT_EQ(logCount(log, kSilentFor), 0u);

  // On again during the run: it counts from the run's last line, so the
  // bot is found silent at once.
  bots.setSilenceWatch(kestrel, 5, false);
  scheduler.advance(0s);
  EXPECT_EQ(systemLines(log).back(), kSilentFor + "10 menit");
  EXPECT_EQ(kestrel.report().silentSince, start);
  // Off while silent: no longer silent, and on again it counts from then.
  bots.setSilenceWatch(kestrel, 0, false);
  EXPECT_FALSE(kestrel.report().silentSince);
  bots.setSilenceWatch(kestrel, 5, false);
  scheduler.advance(4min);
  EXPECT_EQ(logCount(log, kSilentFor), 1u);
  scheduler.advance(1min);
  EXPECT_EQ(logCount(log, kSilentFor), 2u);
  EXPECT_EQ(systemLines(log).back(), kSilentFor + "5 menit");

  // A Stop ends the watch, silence and all: once the run has ended, with
  // nothing left to force, nothing is planned.
  EXPECT_EQ(bots.stopBot(kestrel), "Kestrel stopped");
  EXPECT_FALSE(kestrel.report().silentSince);
  ASSERT_TRUE(waitFor([&] { return logHas(log, "Kestrel telah berhenti"); }));
  EXPECT_FALSE(scheduler.nextDue(&due));
  scheduler.advance(10min);
  EXPECT_EQ(logCount(log, kSilentFor), 2u);

  // A new run is watched from its own start.
  auto restarted = scheduler.now();
  startAndHearUp(2);
  ASSERT_TRUE(scheduler.nextDue(&due));
  EXPECT_EQ(due, restarted + 5min);
  EXPECT_FALSE(kestrel.report().silentSince);
  bots.stopBot(kestrel);
  EXPECT_TRUE(eventsOf(BotEvent::kSpeaksAgain).empty());
}

TEST_F(SilenceTest, EveryEventCarriesTheSystemLineThatReportedIt) {
  folder.write("kestrel.py",
               "import os, time\nprint('up')\n"
               "while not os.path.exists('go'):\n    time.sleep(0.01)\n"
               "print('again')\ntime.sleep(60)\n");
  bots.setSilenceWatch(kestrel, 5, false);
  startAndHearUp();
  scheduler.advance(5min);
  folder.write("go", "");
  ASSERT_TRUE(waitFor([&] { return logHas(log, "mencetak lagi"); }));
  EXPECT_EQ(bots.stopBot(kestrel), "Kestrel stopped");
  ASSERT_TRUE(waitFor([&] { return eventsOf(BotEvent::kEnded).size() == 1; }));

  // A run that ends by itself, restarted on the schedule.
  folder.write("kestrel.py", "import sys\nsys.exit(3)\n");
  bots.setAutoRestart(kestrel, true);
  EXPECT_EQ(bots.startBot(kestrel), "Kestrel started");
  ASSERT_TRUE(waitFor([&] { return eventsOf(BotEvent::kEnded).size() == 2; }));
  scheduler.advance(1s);
  ASSERT_TRUE(waitFor([&] { return eventsOf(BotEvent::kEnded).size() == 3; }));
  bots.setAutoRestart(kestrel, false);

  // Each event's text is a System line of the log, in the log's order.
  std::vector<std::pair<BotEvent::Kind, std::string>> told;
  {
    platform::MutexLock lock(eventsMu);
    for (const BotEvent& event : events) told.emplace_back(event.kind, event.text);
  }
  std::vector<std::string> lines = systemLines(log);
  size_t at = 0;
  for (const auto& [kind, text] : told) {
    auto found = std::find(lines.begin() + static_cast<std::ptrdiff_t>(at), lines.end(), text);
    ASSERT_NE(found, lines.end()) << kind << ": " << text;
    at = static_cast<size_t>(found - lines.begin()) + 1;
  }
  const std::string started = "\xF0\x9F\x9A\x80 Kestrel STARTED (PID: ";
  const std::string ended = "\xE2\x9A\xA0\xEF\xB8\x8F Kestrel telah berhenti";
  std::vector<BotEvent::Kind> kinds;
  for (const auto& entry : told) kinds.push_back(entry.first);
  ASSERT_EQ(kinds, (std::vector<BotEvent::Kind>{
                       BotEvent::kStarted, BotEvent::kSilent, BotEvent::kSpeaksAgain,
                       BotEvent::kStopped, BotEvent::kEnded, BotEvent::kStarted,
                       BotEvent::kEnded, BotEvent::kStarted, BotEvent::kEnded}));
  EXPECT_EQ(told[1].second, kSilentFor + "5 menit");
  EXPECT_EQ(told[2].second, "\xE2\x9C\x85 Kestrel mencetak lagi setelah 5 menit diam");
  EXPECT_EQ(told[3].second, "\xF0\x9F\x9B\x91 Kestrel STOPPED");
  for (size_t i : {0, 5, 7}) EXPECT_EQ(told[i].second.rfind(started, 0), 0u) << told[i].second;
  for (size_t i : {4, 6, 8}) EXPECT_EQ(told[i].second, ended);
  // Only the start by the schedule is a restart; the Stop's run is the one
  // that started last.
  std::vector<BotEvent> starts = eventsOf(BotEvent::kStarted);
  EXPECT_EQ(std::vector<bool>({starts[0].restart, starts[1].restart, starts[2].restart}),
            (std::vector<bool>{false, false, true}));
  EXPECT_EQ(eventsOf(BotEvent::kStopped)[0].run, starts[0].run);
}

// The watch ends a silent run to restart it: an end nobody asked for,
// restarted on the restart schedule although auto-restart is off, the
// silent minutes not counted as running; a Stop stays final.
TEST_F(SilenceTest, RestartWhenSilentRestartsOnTheScheduleUntilAStop) {
  folder.write("kestrel.py", "import time\nprint('up')\ntime.sleep(60)\n");
  bots.setSilenceWatch(kestrel, 5, true);
  startAndHearUp();
  for (int wait : {1, 2, 4}) {
    SCOPED_TRACE(wait);
    size_t before = log.backlog().size();
    scheduler.advance(5min);
    ASSERT_TRUE(waitFor([&] { return logHas(log, kRestartIn + std::to_string(wait) + " "); }));
    EXPECT_EQ(systemLines(log, before),
              (std::vector<std::string>{kSilentFor + "5 menit", kEndedBySilence,
                                        "\xE2\x9A\xA0\xEF\xB8\x8F Kestrel telah berhenti",
                                        kRestartIn + std::to_string(wait) + " detik"}));
    std::optional<BotProcess::Exit> exit = kestrel.report().lastExit;
    ASSERT_TRUE(exit);
    EXPECT_FALSE(exit->asked);
#ifndef _WIN32
    // Asked as a Stop asks: Python's KeyboardInterrupt, uncaught, ends it
    // by the signal.
    EXPECT_EQ(exit->signal, SIGINT);
#endif
    // The details show the whole run; the schedule counts it until its line.
    EXPECT_EQ(exit->ranSeconds, 300);
    EXPECT_FALSE(kestrel.report().silentSince);
    EXPECT_EQ(kestrel.report().restarts, wait == 1 ? 0 : wait == 2 ? 1 : 2);
    std::vector<BotEvent> ended = eventsOf(BotEvent::kEnded);
    ASSERT_FALSE(ended.empty());
    EXPECT_TRUE(ended.back().bySilence);
    EXPECT_EQ(ended.back().restartIn, wait);
    EXPECT_TRUE(eventsOf(BotEvent::kSilent).back().bySilence);
    // Saving any option sets auto-restart again, to what it was: the
    // watch's restart waits on.
    bots.setAutoRestart(kestrel, false);
    scheduler.advance(std::chrono::seconds(wait));
    EXPECT_TRUE(kestrel.Running);
    awaitUp(wait == 1 ? 2 : wait == 2 ? 3 : 4);
  }
  EXPECT_EQ(kestrel.report().restarts, 3);
  EXPECT_FALSE(logHas(log, "STOPPED"));

  size_t before = log.backlog().size();
  EXPECT_EQ(bots.stopBot(kestrel), "Kestrel stopped");
  // STOPPED, then the end.
  ASSERT_TRUE(waitFor([&] { return systemLines(log, before).size() == 2; }));
  scheduler.advance(30min);
  EXPECT_EQ(systemLines(log, before).size(), 2u);
  EXPECT_FALSE(kestrel.Running);
  EXPECT_TRUE(kestrel.report().lastExit->asked);
  EXPECT_FALSE(eventsOf(BotEvent::kEnded).back().bySilence);
  EXPECT_EQ(kestrel.report().restarts, 3);
}

// A Stop while the watch is ending a slow silent run makes that end a
// Stop's: shown stopped at once, and not started again after its end.
TEST_F(SilenceTest, AStopWhileTheWatchEndsASilentRunIsFinal) {
  folder.write("kestrel.py",
               "import os, time\nprint('up')\ntry:\n    time.sleep(60)\n"
               "except KeyboardInterrupt:\n    print('bye')\n"
               "    while not os.path.exists('go'):\n        time.sleep(0.01)\n");
  bots.setSilenceWatch(kestrel, 5, true);
  startAndHearUp();
  scheduler.advance(5min);
  ASSERT_TRUE(waitFor([&] { return logHas(log, "[Kestrel] bye"); }));
  EXPECT_TRUE(kestrel.Running);
  size_t before = log.backlog().size();
  EXPECT_EQ(bots.stopBot(kestrel), "Kestrel stopped");
  EXPECT_FALSE(kestrel.Running);
  EXPECT_EQ(systemLines(log, before), std::vector<std::string>{"\xF0\x9F\x9B\x91 Kestrel STOPPED"});
  folder.write("go", "");
  ASSERT_TRUE(waitFor([&] { return !eventsOf(BotEvent::kEnded).empty(); }));
  scheduler.advance(30min);
  EXPECT_FALSE(kestrel.Running);
  EXPECT_EQ(eventsOf(BotEvent::kStarted).size(), 1u);
  EXPECT_TRUE(kestrel.report().lastExit->asked);
  EXPECT_FALSE(eventsOf(BotEvent::kEnded).back().bySilence);
  EXPECT_FALSE(logHas(log, kRestartIn));
}

}  // namespace
