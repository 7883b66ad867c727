// Runs that an earlier launcher left running, taken over by a new one.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "bots/bot_process.h"
#include "bots/bot_test_helpers.h"
#include "bots/run_record.h"
#include "platform/process.h"
#include "platform/startup_shortcut.h"
#include "platform/system.h"
#include "platform/temporary_folder.h"

namespace {

using namespace std::chrono_literals;

const std::string kEnded = "\xE2\x9A\xA0\xEF\xB8\x8F Kestrel telah berhenti";

// A process left running by an earlier launcher: a copy of this test
// program that repeats no test for ever (its output, which nobody reads,
// soon fills and it waits there). It is ended and waited for however its
// test goes.
class LeftRunning {
 public:
  LeftRunning() {
    std::string error;
    started_ = platform::startChild(platform::programPath(),
                                    {"--gtest_filter=-*", "--gtest_repeat=-1"}, "", {}, &child_,
                                    &error);
    EXPECT_TRUE(started_) << error;
  }
  ~LeftRunning() {
    if (!started_) return;
    child_.process->terminate();
    child_.process->wait();
  }
  LeftRunning(const LeftRunning&) = delete;
  LeftRunning& operator=(const LeftRunning&) = delete;

  // As its launcher recorded it, started an hour ago.
  RecordedRun recorded(const std::string& selector, const std::string& script) const {
    return {selector, child_.process->pid(),         child_.process->startTime(),
            platform::secondsNow() - 3600, "python", script, platform::bootId()};
  }
  platform::ChildProcess& process() { return *child_.process; }

 private:
  platform::StartedChild child_;
  bool started_ = false;
};

class AdoptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Start would find this script; only the run that is there keeps it from
    // starting.
    folder.write("kestrel.py", "");
  }
  std::string adoptedLine(int pid) {
    return "\xE2\x9A\xA0\xEF\xB8\x8F Kestrel masih berjalan dari launcher sebelumnya (PID " +
           std::to_string(pid) +
           "); keluarannya tidak tertangkap. Stop lalu Start untuk menangkapnya lagi.";
  }

  platform::TemporaryFolder folder;
  ActivityLog log{[] { return int64_t{0}; }};
  ManualScheduler scheduler;
  ScaledClock clock;
  // The interpreter is never run: a second copy would fail to start, and say so.
  Bots bots{kBotTable, folder.path(), folder.path("no-python"), log, scheduler, clock};
  BotProcess& kestrel = bots.all()[0];
  BotProcess& osprey = bots.all()[1];
};

TEST_F(AdoptionTest, ARecordedRunStillRunningIsTakenOverAndNeverStartedTwice) {
  LeftRunning kestrelRun, ospreyRun;
  RecordedRun recorded = kestrelRun.recorded("kestrel", "kestrel.py");
  // The pid is now another process's: another start time.
  RecordedRun reused = ospreyRun.recorded("osprey", "telegram_osprey.py");
  reused.startTime += 1;
  folder.write(kRunRecordFile, formatRunRecord({recorded, reused}));

  bots.adoptRecordedRuns();
  EXPECT_EQ(systemLines(log), std::vector<std::string>{adoptedLine(recorded.pid)});
  EXPECT_TRUE(kestrel.Running);
  EXPECT_FALSE(osprey.Running);
  BotProcess::Report report = kestrel.report();
  EXPECT_EQ(report.pid, recorded.pid);
  EXPECT_TRUE(report.adopted);
  EXPECT_EQ(report.startedAt, recorded.startedAt);
  auto uptime = scheduler.now() - report.runStarted;
  EXPECT_TRUE(uptime >= 3600s && uptime <= 3610s) << uptime.count();
  EXPECT_EQ(RunRecord(folder.path(kRunRecordFile), [] {}).read().runs,
            std::vector<RecordedRun>{recorded});
  // The other process is not touched.
  EXPECT_EQ(platform::processStartTime(reused.pid), reused.startTime - 1);

  EXPECT_EQ(bots.startBot(kestrel), "Kestrel sudah berjalan");
  bots.startUnattended({&kestrel}, 0ms);
  scheduler.advance(0ms);
  EXPECT_EQ(systemLines(log).size(), 1u);

  // Ended at once, by force: what is at stake here is that the Stop ends the
  // run taken over; how a Stop asks first is the stop tests' business.
  bots.setStopTimeout(kestrel, 0s);
  EXPECT_EQ(bots.stopBot(kestrel), "Kestrel stopped");
  ASSERT_TRUE(waitFor([&] { return systemLines(log).size() == 3; }));
  EXPECT_EQ(systemLines(log), (std::vector<std::string>{
                                  adoptedLine(recorded.pid),
                                  "\xF0\x9F\x9B\x91 Kestrel STOPPED", kEnded}));
  BotProcess::Exit exit = *kestrel.report().lastExit;
  EXPECT_TRUE(exit.asked);
  // Only Windows tells anyone but the parent how a process ended.
#ifdef _WIN32
  EXPECT_EQ(exit.code, platform::ChildProcess::kTerminatedCode);
#else
  EXPECT_FALSE(exit.code);
#endif
  EXPECT_FALSE(exit.signal);
  EXPECT_FALSE(platform::processStartTime(recorded.pid));
  EXPECT_FALSE(kestrel.report().pid);
  EXPECT_EQ(platform::fileStatus(folder.path(kRunRecordFile)), platform::FileStatus::kMissing);
  // Taken after the watcher has let go of the bot.
  EXPECT_EQ(bots.stopBot(kestrel), "Kestrel tidak sedang berjalan");
}

TEST_F(AdoptionTest, AnAdoptedRunThatEndsUnaskedIsNoticedAndRestarted) {
  LeftRunning left;
  RecordedRun recorded = left.recorded("kestrel", "kestrel.py");
  folder.write(kRunRecordFile, formatRunRecord({recorded}));
  bots.setAutoRestart(kestrel, true);
  bots.adoptRecordedRuns();
  ASSERT_TRUE(kestrel.Running);
  // Ended by someone else: no Stop asked for it.
  left.process().terminate();
  ASSERT_TRUE(waitFor([&] { return !kestrel.Running && kestrel.report().restartDue; }));
  BotProcess::Exit exit = *kestrel.report().lastExit;
  EXPECT_FALSE(exit.asked);
  EXPECT_GE(exit.ranSeconds, 3600);
  EXPECT_EQ(systemLines(log),
            (std::vector<std::string>{adoptedLine(recorded.pid), kEnded,
                                      "\xF0\x9F\x94\x81 Kestrel dijalankan ulang dalam 1 detik"}));
  EXPECT_EQ(platform::fileStatus(folder.path(kRunRecordFile)), platform::FileStatus::kMissing);
  // Its restart is an ordinary start.
  scheduler.advance(1s);
  std::vector<std::string> lines = systemLines(log);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3].rfind("\xE2\x9D\x8C Kestrel gagal dijalankan ulang: Gagal start: ", 0), 0u)
      << lines[3];
}

TEST_F(AdoptionTest, NothingIsTakenOverFromARecordThatCannotBeTrusted) {
  LeftRunning left;
  RecordedRun recorded = left.recorded("kestrel", "kestrel.py");
  std::string whole = formatRunRecord({recorded});
  RecordedRun otherScript = recorded;
  otherScript.script = "other.py";
  // The same pid and start time in another boot of the machine may be any
  // process; so may a record that does not say its boot, where start times
  // count from the boot.
  RecordedRun otherBoot = recorded;
  otherBoot.bootId = "an earlier boot";
  std::vector<std::string> texts = {whole.substr(0, whole.size() - 4),
                                    formatRunRecord({otherScript}), formatRunRecord({otherBoot})};
  if (!platform::bootId().empty()) {
    RecordedRun noBoot = recorded;
    noBoot.bootId.clear();
    texts.push_back(formatRunRecord({noBoot}));
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    folder.write(kRunRecordFile, text);
    bots.adoptRecordedRuns();
    EXPECT_FALSE(kestrel.Running);
    EXPECT_TRUE(systemLines(log).empty());
    EXPECT_EQ(platform::fileStatus(folder.path(kRunRecordFile)), platform::FileStatus::kMissing);
  }
  EXPECT_EQ(platform::processStartTime(recorded.pid), recorded.startTime);
}

TEST_F(AdoptionTest, ARecordThatCannotBeReadIsLeftAsItIs) {
  // A folder where the file should be: there, but never readable.
  std::filesystem::create_directory(std::filesystem::u8path(folder.path(kRunRecordFile)));
  bots.adoptRecordedRuns();
  std::vector<std::string> lines = systemLines(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("\xE2\x9D\x8C kestrel-launcher.run tidak bisa dibaca, dibiarkan apa "
                           "adanya: ",
                           0),
            0u)
      << lines[0];
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::u8path(folder.path(kRunRecordFile))));
  EXPECT_FALSE(kestrel.Running);
}

}  // namespace
