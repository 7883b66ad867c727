// A Stop that asks the bot to end first and forces it after its timeout,
// run by the machine's Python on a clock that moves only when told.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "bots/bot_process.h"
#include "bots/bot_test_helpers.h"
#include "platform/process.h"

namespace {

using namespace std::chrono_literals;

const std::string kStopped = "\xF0\x9F\x9B\x91 Kestrel STOPPED";
const std::string kEnded = "\xE2\x9A\xA0\xEF\xB8\x8F Kestrel telah berhenti";
const std::string kStarted = "\xF0\x9F\x9A\x80 Kestrel STARTED";
const std::string kWaitsForEnd = "Kestrel sedang berhenti; dijalankan setelah berhenti";
const std::string kForced = "\xE2\x8F\xB1\xEF\xB8\x8F Kestrel tidak berhenti dalam ";

// Says goodbye on Ctrl+C, then waits for the file 'go' and ends with
// status 3; ready once it has printed "up".
const char kGoodbye[] =
    "import os, sys, time\n"
    "print('up')\n"
    "try:\n"
    "    time.sleep(60)\n"
    "except KeyboardInterrupt:\n"
    "    print('bye')\n"
    "    while not os.path.exists('go'):\n"
    "        time.sleep(0.01)\n"
    "    print('last words')\n"
    "    sys.exit(3)\n";

// Ignores Ctrl+C, as does the process it starts, whose pid it writes to
// the file 'child'.
const char kDeaf[] =
    "import signal, subprocess, sys, time\n"
    "signal.signal(signal.SIGINT, signal.SIG_IGN)\n"
    "child = subprocess.Popen([sys.executable, '-c', 'import time; time.sleep(60)'])\n"
    "open('child.tmp', 'w').write(str(child.pid))\n"
    "import os; os.rename('child.tmp', 'child')\n"
    "print('up')\n"
    "time.sleep(60)\n";

class StopTest : public KestrelTest {
 protected:
  // Starts Kestrel running `source` and waits until it has printed "up".
  void startUp(const char* source) {
    folder.write("kestrel.py", source);
    ASSERT_EQ(bots.startBot(kestrel), "Kestrel started");
    ASSERT_TRUE(waitFor([&] { return logHas(log, "[Kestrel] up"); }));
  }

  // Where the first line holding `text` is in the log, from `from` on.
  size_t at(const std::string& text, size_t from = 0) {
    std::vector<LogLine> lines = log.backlog();
    for (size_t i = from; i < lines.size(); ++i) {
      if (lines[i]->text.find(text) != std::string::npos) return i;
    }
    ADD_FAILURE() << "no line holds " << text;
    return lines.size();
  }

  bool ended() { return logHas(log, kEnded); }
};

TEST_F(StopTest, ABotThatCatchesCtrlCFinishesAndItsLastWordsFollowTheStop) {
  bots.setAutoRestart(kestrel, true);
  startUp(kGoodbye);
  int pid = *kestrel.report().pid;
  EXPECT_EQ(bots.stopBot(kestrel), "Kestrel stopped");
  // Taken at once, though the bot is still there.
  EXPECT_FALSE(kestrel.Running);
  EXPECT_TRUE(kestrel.report().stopping);
  EXPECT_EQ(kestrel.report().pid, pid);
  ASSERT_TRUE(waitFor([&] { return logHas(log, "[Kestrel] bye"); }));
  EXPECT_TRUE(kestrel.report().stopping);
  EXPECT_TRUE(platform::processStartTime(pid));

  folder.write("go", "");
  ASSERT_TRUE(waitFor([&] { return ended(); }));
  EXPECT_LT(at(kStopped), at("[Kestrel] bye"));
  EXPECT_LT(at("[Kestrel] bye"), at("[Kestrel] last words"));
  EXPECT_LT(at("[Kestrel] last words"), at(kEnded));
  BotProcess::Exit exit = *kestrel.report().lastExit;
  EXPECT_EQ(exit.code, 3);
  EXPECT_TRUE(exit.asked);
  EXPECT_FALSE(kestrel.report().stopping);
  EXPECT_FALSE(kestrel.report().pid);
  // A Stop: no restart, and nothing left to force.
  scheduler.advance(5min);
  Scheduler::Clock::time_point due;
  EXPECT_FALSE(scheduler.nextDue(&due));
  EXPECT_FALSE(kestrel.Running);
  EXPECT_EQ(logCount(log, kForced), 0u);
  EXPECT_EQ(systemLines(log).size(), 3u);
}

TEST_F(StopTest, AStartWhileTheBotStopsIsCarriedOutRightAfterItsEnd) {
  startUp(kGoodbye);
  int first = *kestrel.report().pid;
  EXPECT_EQ(bots.stopBot(kestrel), "Kestrel stopped");
  EXPECT_EQ(bots.startBot(kestrel), kWaitsForEnd);
  EXPECT_EQ(bots.startBot(kestrel), kWaitsForEnd);
  EXPECT_EQ(kestrel.report().pid, first);
  EXPECT_EQ(logCount(log, kStarted), 1u);
  folder.write("go", "");
  ASSERT_TRUE(waitFor([&] { return logCount(log, kStarted) == 2; }));
  EXPECT_LT(at(kEnded), at(kStarted, at(kEnded)));
  EXPECT_TRUE(kestrel.Running);
  EXPECT_FALSE(kestrel.report().stopping);
  EXPECT_NE(kestrel.report().pid, first);
  EXPECT_EQ(bots.startBot(kestrel), "Kestrel sudah berjalan");
  // The new run finds 'go' and ends at the next Stop.
  ASSERT_TRUE(waitFor([&] { return logCount(log, "[Kestrel] up") == 2; }));
  EXPECT_EQ(bots.stopBot(kestrel), "Kestrel stopped");
  ASSERT_TRUE(waitFor([&] { return logCount(log, kEnded) == 2; }));
}

TEST_F(StopTest, ASecondStopChangesNothingButDropsAStartThatWaited) {
  startUp(kGoodbye);
  EXPECT_EQ(bots.stopBot(kestrel), "Kestrel stopped");
  EXPECT_EQ(bots.startBot(kestrel), kWaitsForEnd);
  EXPECT_EQ(bots.stopBot(kestrel), "Kestrel stopped");
  EXPECT_EQ(logCount(log, kStopped), 1u);
  EXPECT_TRUE(kestrel.report().stopping);
  folder.write("go", "");
  ASSERT_TRUE(waitFor([&] { return ended(); }));
  scheduler.advance(1min);
  EXPECT_FALSE(kestrel.Running);
  EXPECT_EQ(logCount(log, kStarted), 1u);
  EXPECT_EQ(bots.stopBot(kestrel), "Kestrel tidak sedang berjalan");
}

#ifndef _WIN32
TEST_F(StopTest, ABotThatIgnoresCtrlCIsForcedAtItsTimeoutWithWhatItStarted) {
  bots.setStopTimeout(kestrel, 2s);
  startUp(kDeaf);
  ASSERT_TRUE(waitFor([&] { return platform::fileStatus(folder.path("child")) ==
                                   platform::FileStatus::kExists; }));
  int child = std::stoi(folder.read("child"));
  ASSERT_TRUE(platform::processStartTime(child));
  EXPECT_EQ(bots.stopBot(kestrel), "Kestrel stopped");
  scheduler.advance(1s);
  // Again: the timeout still counts from the first.
  EXPECT_EQ(bots.stopBot(kestrel), "Kestrel stopped");
  scheduler.advance(999ms);
  EXPECT_EQ(logCount(log, kForced), 0u);
  EXPECT_TRUE(kestrel.report().stopping);
  EXPECT_TRUE(platform::processStartTime(child));
  scheduler.advance(1ms);
  EXPECT_EQ(systemLines(log).back(), kForced + "2 detik; dihentikan paksa");
  ASSERT_TRUE(waitFor([&] { return ended(); }));
  EXPECT_EQ(kestrel.report().lastExit->signal, SIGKILL);
  EXPECT_TRUE(kestrel.report().lastExit->asked);
  EXPECT_TRUE(waitFor([&] { return !platform::processStartTime(child); }));
  std::vector<std::string> lines = systemLines(log);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
            (std::vector<std::string>{kStopped, kForced + "2 detik; dihentikan paksa", kEnded}));
}
#endif

TEST_F(StopTest, TimeoutZeroEndsTheBotAtOnce) {
  bots.setStopTimeout(kestrel, 0s);
  startUp(kGoodbye);
  EXPECT_EQ(bots.stopBot(kestrel), "Kestrel stopped");
  ASSERT_TRUE(waitFor([&] { return ended(); }));
  EXPECT_FALSE(logHas(log, "[Kestrel] bye"));
  EXPECT_EQ(logCount(log, kForced), 0u);
#ifndef _WIN32
  EXPECT_EQ(kestrel.report().lastExit->signal, SIGKILL);
#endif
  Scheduler::Clock::time_point due;
  EXPECT_FALSE(scheduler.nextDue(&due));
}

}  // namespace
