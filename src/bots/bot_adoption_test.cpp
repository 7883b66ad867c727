// Runs that an earlier launcher left running, taken over by a new one.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "bots/bot_process.h"
#include "bots/bot_test_helpers.h"
#include "bots/run_record.h"
#include "platform/process.h"
#include "platform/mutex.h"
#include "platform/startup_shortcut.h"
#include "platform/system.h"
#include "platform/temporary_folder.h"

namespace {

using namespace std::chrono_literals;

// The system line that runEnded logs for Kestrel once a run is over, whether or not its end was
// asked for.
const std::string kEnded = "\xE2\x9A\xA0\xEF\xB8\x8F Kestrel telah berhenti";

// A process left running by an earlier launcher: a copy of this test
// program that repeats no test for ever (its output, which nobody reads,
// soon fills and it waits there). It is ended and waited for however its
// test goes.
class LeftRunning {
 public:
  LeftRunning() {
    // A constructor cannot use the ASSERT macros, so a failed start is reported with EXPECT, and
    // started_ keeps the destructor away from a child that was not created.
    std::string error;
    started_ = platform::startChild(platform::programPath(),
                                    {"--gtest_filter=-*", "--gtest_repeat=-1"}, "", {}, &child_,
                                    &error);
    EXPECT_TRUE(started_) << error;
  }
  ~LeftRunning() {
    if (!started_) return;
    // The child never exits by itself, so it must be ended before it is waited for; the other
    // order would block the test.
    child_.process->terminate();
    child_.process->wait();
  }
  // A copy would share the child process, and its destructor would end and wait for that process a
  // second time.
  LeftRunning(const LeftRunning&) = delete;
  LeftRunning& operator=(const LeftRunning&) = delete;

  // As its launcher recorded it, started an hour ago.
  RecordedRun recorded(const std::string& selector, const std::string& script) const {
    // The pid, start time and boot id are those of a live process, so the record is not out of
    // date in these respects. The keeper's id is left at its default, which makes this a record
    // without a keeper.
    return {selector, child_.process->pid(),         child_.process->startTime(),
            platform::secondsNow() - 3600, "python", script, platform::bootId()};
  }
  platform::ChildProcess& process() { return *child_.process; }

 private:
  platform::StartedChild child_;
  bool started_ = false;
};

// A keeper as a test tells it what to say, which notes what it is asked.
class StandInRun : public RunKeeper {
 public:
  explicit StandInRun(platform::KeeperHello hello) : hello_(std::move(hello)) {}

  const platform::KeeperHello& hello() const override { return hello_; }
  // Blocks the run's thread as a quiet keeper would, until the test says something. Whatever has
  // been said by then comes as one batch, in the order it was said. Once a KeeperEnd has been
  // handed out, a further call on an empty queue returns false and does not wait for ever.
  bool next(std::vector<platform::KeeperMessage>* messages) override {
    platform::MutexLock lock(mu_);
    while (queue_.empty() && !over_) changed_.wait(mu_);
    if (queue_.empty()) return false;
    for (platform::KeeperMessage& m : queue_) {
      over_ = over_ || std::holds_alternative<platform::KeeperEnd>(m);
      messages->push_back(std::move(m));
    }
    queue_.clear();
    return true;
  }
  // Notes the timeout and reports success, but ends nothing: the run goes on until the test says a
  // KeeperEnd. That lets a test look at the state between the request and the end.
  bool askToEnd(std::chrono::seconds timeout, std::string*) override {
    platform::MutexLock lock(mu_);
    asked_.push_back(timeout);
    return true;
  }
  bool force(std::string*) override {
    platform::MutexLock lock(mu_);
    ++forced_;
    return true;
  }
  void acknowledge(const platform::KeeperAcknowledged& taken) override {
    platform::MutexLock lock(mu_);
    // The number alone serves the tests that wait for a message to be taken; the whole
    // acknowledgement also tells how many bytes of unfinished lines were left.
    taken_ = taken.seq;
    lastTaken_ = taken;
  }

  // The test's side.
  void say(platform::KeeperMessage message) {
    // May be called before the run is adopted: the messages wait in the queue, as a backlog does
    // with a real keeper.
    platform::MutexLock lock(mu_);
    queue_.push_back(std::move(message));
    changed_.notifyAll();
  }
  std::vector<std::chrono::seconds> asked() {
    // Copied under the lock, since the run's thread may be adding to the list while the test reads
    // it.
    platform::MutexLock lock(mu_);
    return asked_;
  }
  int forced() {
    platform::MutexLock lock(mu_);
    return forced_;
  }
  uint64_t taken() {
    platform::MutexLock lock(mu_);
    return taken_;
  }
  platform::KeeperAcknowledged lastTaken() {
    platform::MutexLock lock(mu_);
    return lastTaken_;
  }

 private:
  // Never changes after construction, so hello() can hand out a reference without taking the lock.
  const platform::KeeperHello hello_;
  platform::Mutex mu_;
  platform::CondVar changed_;
  std::vector<platform::KeeperMessage> queue_ GUARDED_BY(mu_);
  // Set by next when it hands out a KeeperEnd, and not reset afterwards.
  bool over_ GUARDED_BY(mu_) = false;
  std::vector<std::chrono::seconds> asked_ GUARDED_BY(mu_);
  int forced_ GUARDED_BY(mu_) = 0;
  uint64_t taken_ GUARDED_BY(mu_) = 0;
  platform::KeeperAcknowledged lastTaken_ GUARDED_BY(mu_);
};

// The keepers a test has set up, by run id; the runs they reach.
class StandInKeepers : public Keepers {
 public:
  // Fails whatever the order says, so no test here can start a real bot, even if a planned restart
  // came due.
  std::shared_ptr<RunKeeper> start(const platform::KeeperOrder&, std::string* error) override {
    *error = "no keeper in this test";
    return nullptr;
  }
  std::shared_ptr<RunKeeper> reach(const std::string& runId, const std::string& endFile) override {
    // Noted before the lookup, so an attempt to reach a keeper that does not answer is recorded
    // too.
    reachedEndFiles.push_back(endFile);
    auto found = runs.find(runId);
    return found == runs.end() ? nullptr : found->second;
  }
  // Filled by the tests before they adopt; an id that is not in here stands for a keeper that does
  // not answer, and reach returns null for it.
  std::map<std::string, std::shared_ptr<StandInRun>> runs;
  std::vector<std::string> reachedEndFiles;
};

class AdoptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Start would find this script; only the run that is there keeps it from
    // starting.
    folder.write("kestrel.py", "");
  }
  std::string adoptedLine(int pid) {
    return "\xF0\x9F\x94\x97 Kestrel masih berjalan dari launcher sebelumnya (PID " +
           std::to_string(pid) + "); diambil alih";
  }
  std::string notTakenLine(int pid) {
    return "\xE2\x9B\x94 Kestrel (PID " + std::to_string(pid) +
           ") di kestrel-launcher.run tidak diambil alih: tidak ada penjaganya yang menjawab";
  }
  // A run of Kestrel, started an hour ago, whose keeper answers as `runId`
  // with `backlog` frames printed meanwhile.
  std::pair<RecordedRun, std::shared_ptr<StandInRun>> kept(const std::string& runId,
                                                            uint64_t backlog = 0,
                                                            uint64_t dropped = 0) {
    // This record and the hello below agree on selector, script, pid, start time and run id. A
    // test that wants a mismatch changes its copy of the record afterwards, and the keeper goes on
    // answering with the original values.
    RecordedRun recorded{"kestrel",  4242, 777, platform::secondsNow() - 3600, "python",
                         "kestrel.py", platform::bootId(), runId};
    auto run = std::make_shared<StandInRun>(platform::KeeperHello{
        "kestrel", "kestrel.py", folder.path(), runId, 4242, 777, recorded.startedAt, backlog,
        dropped});
    keepers->runs[runId] = run;
    return {recorded, run};
  }
  // What the bot itself printed, without the launcher's system lines. The marker "] [Kestrel] " is
  // 12 characters long, so a log line ending in "] [Kestrel] one" yields "one".
  std::vector<std::string> kestrelLines() {
    std::vector<std::string> texts;
    for (const LogLine& line : log.backlog()) {
      if (line->text.find("] [Kestrel] ") != std::string::npos) {
        texts.push_back(line->text.substr(line->text.find("] [Kestrel] ") + 12));
      }
    }
    return texts;
  }

  // Bots refers to the members above it, so they are declared first: they exist before it is built
  // and are destroyed after it.
  platform::TemporaryFolder folder;
  ActivityLog log{[] { return int64_t{0}; }};
  ManualScheduler scheduler;
  ScaledClock clock;
  std::shared_ptr<StandInKeepers> keepers = std::make_shared<StandInKeepers>();
  // The interpreter's path is not empty, so launch would get past its check for one and fail at
  // StandInKeepers::start instead.
  Bots bots{kBotTable, folder.path(), folder.path("no-python"), log, scheduler, clock,
            startDetachedThread, keepers};
  BotProcess& kestrel = bots.all()[0];
  BotProcess& osprey = bots.all()[1];
};

using platform::KeeperEnd;
using platform::KeeperOutput;

// A launcher that ends while a line is printed in part leaves its start
// with the keeper, for the next launcher to get whole.
TEST_F(AdoptionTest, TheStartOfALineNotYetWholeIsNotTakenFromTheKeeper) {
  auto [recorded, keptRun] = kept("c3d4");
  std::shared_ptr<StandInRun> run = keptRun;
  folder.write(kRunRecordFile, formatRunRecord({recorded}));
  bots.adoptRecordedRuns();
  ASSERT_TRUE(kestrel.Running);
  // The acknowledgement holds the sequence number, then the bytes of an unfinished line on
  // standard output, then those on standard error. "half " leaves 5 bytes; "e" adds 1 on the other
  // stream; "of it" makes the 5 into 10; "\r\nnext" ends that line and leaves the 4 of "next";
  // "rr\n" completes "err" and brings the error stream back to 0.
  struct Step {
    KeeperOutput said;
    platform::KeeperAcknowledged taken;
  } steps[] = {
      {{KeeperOutput::kOut, 1, "whole\nhalf "}, {1, 5, 0}},
      {{KeeperOutput::kErr, 2, "e"}, {2, 5, 1}},
      {{KeeperOutput::kOut, 3, "of it"}, {3, 10, 1}},
      {{KeeperOutput::kOut, 4, "\r\nnext"}, {4, 4, 1}},
      {{KeeperOutput::kErr, 5, "rr\n"}, {5, 4, 0}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.said.seq);
    run->say(step.said);
    // Waiting here keeps two steps out of one batch. The run's thread acknowledges a batch once,
    // with its last number, so steps said together could skip the number this loop waits for.
    ASSERT_TRUE(waitFor([&] { return run->taken() == step.said.seq; }));
    EXPECT_EQ(run->lastTaken(), step.taken);
  }
  // Lines are in the order in which they ended, not began: "err" was begun before "half of it" was
  // complete, yet follows it. "next" is absent because its line end never came.
  EXPECT_EQ(kestrelLines(), (std::vector<std::string>{"whole", "half of it", "err"}));
}

TEST_F(AdoptionTest, ARunWhoseKeeperAnswersIsTakenOverWithWhatItPrintedMeanwhile) {
  // Two frames wait with the keeper, and five older lines are reported as dropped.
  auto [recorded, keptRun] = kept("a1b2", 2, 5);
  // A structured binding cannot be captured.
  std::shared_ptr<StandInRun> run = keptRun;
  folder.write(kRunRecordFile, formatRunRecord({recorded}));
  // Printed while no launcher ran, then while this one did.
  run->say(KeeperOutput{KeeperOutput::kOut, 1, "one\ntw"});
  run->say(KeeperOutput{KeeperOutput::kErr, 2, "err\n"});
  // This third frame lies beyond the backlog of two. It completes "two", whose start came in the
  // first frame, so the message below counts 2 lines, "one" and "err", and not "two".
  run->say(KeeperOutput{KeeperOutput::kOut, 3, "o\nthree\n"});
  bots.adoptRecordedRuns();
  ASSERT_TRUE(kestrel.Running);
  ASSERT_TRUE(waitFor([&] { return run->taken() == 3; }));
  EXPECT_EQ(kestrelLines(), (std::vector<std::string>{"one", "err", "two", "three"}));
  // The order is fixed: begin logs the adoption before it lets the run's thread go on, and that
  // thread adds the count right after the last frame of the backlog.
  EXPECT_EQ(systemLines(log),
            (std::vector<std::string>{
                adoptedLine(4242),
                "\xF0\x9F\x93\xA5 2 baris dari Kestrel selagi launcher tidak berjalan (5 baris "
                "terlama dibuang)"}));
  // The path is built from the folder and the run's id, so the new launcher finds the end file
  // without its being in the record.
  EXPECT_EQ((std::vector<std::string>{folder.path("kestrel-launcher.a1b2.end")}),
            keepers->reachedEndFiles);
  BotProcess::Report report = kestrel.report();
  EXPECT_EQ(report.pid, 4242);
  EXPECT_TRUE(report.adopted);
  // The start comes from the record, an hour ago, and not from the moment of adoption.
  EXPECT_EQ(report.startedAt, recorded.startedAt);
  // Never a second copy.
  EXPECT_EQ(bots.startBot(kestrel), "Kestrel sudah berjalan");

  // A Stop is its keeper's to carry out, with the bot's timeout.
  EXPECT_EQ(bots.stopBot(kestrel), "Kestrel stopped");
  EXPECT_EQ(run->asked(), (std::vector<std::chrono::seconds>{kDefaultStopTimeout}));
  run->say(KeeperOutput{KeeperOutput::kOut, 4, "goodbye\n"});
  // Exit code, signal, time, whether it was asked for, and sequence number: this run ended by
  // signal 2 after a request.
  run->say(KeeperEnd{std::nullopt, 2, platform::secondsNow(), true, 5});
  // The end is acknowledged after runEnded has returned, so from here on the log lines, the last
  // exit and the record file are settled and can be checked without further waiting.
  ASSERT_TRUE(waitFor([&] { return run->taken() == 5; }));
  EXPECT_EQ(kestrelLines().back(), "goodbye");
  std::vector<std::string> lines = systemLines(log);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{"\xF0\x9F\x9B\x91 Kestrel STOPPED", kEnded}));
  BotProcess::Exit exit = *kestrel.report().lastExit;
  EXPECT_EQ(exit.signal, 2);
  EXPECT_TRUE(exit.asked);
  // The ended run was the only one recorded, and clearing it removes the file itself.
  EXPECT_EQ(platform::fileStatus(folder.path(kRunRecordFile)), platform::FileStatus::kMissing);
  EXPECT_EQ(run->forced(), 0);
}

TEST_F(AdoptionTest, AnEndThatCameMeanwhileIsHandledAsIfWatched) {
  // The two cases differ in the keeper's word on whether the end was asked for, and that alone
  // decides between a restart and staying stopped.
  struct Case {
    const char* name;
    bool asked;  // an earlier launcher's Stop
    bool restarted;
  } cases[] = {{"an end nobody asked for", false, true}, {"an end a Stop asked for", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder, log and bots, so that the restart planned in the first cannot
    // show up in the second.
    platform::TemporaryFolder here;
    here.write("kestrel.py", "");
    ActivityLog ownLog{[] { return int64_t{0}; }};
    ManualScheduler ownScheduler;
    auto ownKeepers = std::make_shared<StandInKeepers>();
    ScaledClock ownClock;
    Bots ownBots{kBotTable, here.path(), here.path("no-python"), ownLog, ownScheduler, ownClock,
                 startDetachedThread, ownKeepers};
    BotProcess& bot = ownBots.all()[0];
    RecordedRun recorded{"kestrel", 4242, 777, platform::secondsNow() - 3600, "python",
                         "kestrel.py", platform::bootId(), "e5"};
    auto run = std::make_shared<StandInRun>(
        platform::KeeperHello{"kestrel", "kestrel.py", here.path(), "e5", 4242, 777, 0, 1, 0});
    ownKeepers->runs["e5"] = run;
    run->say(KeeperOutput{KeeperOutput::kOut, 1, "last words\n"});
    // Said before the adoption, so the end is already waiting when the run's thread first asks.
    // The time is a fixed one, to show below that the exit carries the keeper's time and not the
    // moment it was handled.
    run->say(KeeperEnd{3, std::nullopt, 1765432100, c.asked, 2});
    here.write(kRunRecordFile, formatRunRecord({recorded}));
    // Must come before the adoption: the end may be handled at once on the run's thread, and the
    // decision to restart reads this option then.
    ownBots.setAutoRestart(bot, true);
    ownBots.adoptRecordedRuns();
    ASSERT_TRUE(waitFor([&] { return run->taken() == 2; }));
    BotProcess::Exit exit = *bot.report().lastExit;
    EXPECT_EQ(exit.code, 3);
    EXPECT_EQ(exit.at, 1765432100);
    EXPECT_EQ(exit.asked, c.asked);
    EXPECT_FALSE(bot.Running);
    std::vector<std::string> expected = {
        adoptedLine(4242), "\xF0\x9F\x93\xA5 1 baris dari Kestrel selagi launcher tidak berjalan",
        kEnded};
    // A first restart waits one second; the line follows the one about the end, because the
    // restart is planned after the end is logged.
    if (c.restarted) expected.push_back("\xF0\x9F\x94\x81 Kestrel dijalankan ulang dalam 1 detik");
    EXPECT_EQ(systemLines(ownLog), expected);
    EXPECT_EQ(bot.report().restartDue.has_value(), c.restarted);
    EXPECT_EQ(platform::fileStatus(here.path(kRunRecordFile)), platform::FileStatus::kMissing);
  }
}

TEST_F(AdoptionTest, ARunTakenOverThatTheSilenceWatchEndsIsRestartedNotStopped) {
  auto [recorded, keptRun] = kept("s1");
  std::shared_ptr<StandInRun> run = keptRun;
  folder.write(kRunRecordFile, formatRunRecord({recorded}));
  // Set before the adoption, because begin plans the first look for silence from the minutes set
  // at that time.
  bots.setSilenceWatch(kestrel, 5, true);
  bots.adoptRecordedRuns();
  ASSERT_TRUE(kestrel.Running);
  // The silence is counted from the adoption, when the run's last output is set to the scheduler's
  // present time. The run prints nothing, so five minutes on the look is due.
  scheduler.advance(5min);
  ASSERT_TRUE(waitFor([&] { return !run->asked().empty(); }));
  // The keeper says it was asked, as it does for a Stop.
  run->say(KeeperEnd{std::nullopt, 2, platform::secondsNow(), true, 1});
  ASSERT_TRUE(waitFor([&] { return run->taken() == 1; }));
  BotProcess::Exit exit = *kestrel.report().lastExit;
  // The keeper's "asked" is true, yet the exit says otherwise: for the current run, runEnded takes
  // this value from the decision, which knows that the silence watch was behind the request.
  EXPECT_FALSE(exit.asked);
  EXPECT_EQ(systemLines(log).back(), "\xF0\x9F\x94\x81 Kestrel dijalankan ulang dalam 1 detik");
  EXPECT_TRUE(kestrel.report().restartDue.has_value());
}

TEST_F(AdoptionTest, WhatIsTakenIsAcknowledgedOnlyOnceItIsInTheDaysFile) {
  auto [recorded, keptRun] = kept("w1");
  std::shared_ptr<StandInRun> run = keptRun;
  folder.write(kRunRecordFile, formatRunRecord({recorded}));
  // The day's file, held up until the test lets it write.
  std::mutex mu;
  std::condition_variable changed;
  bool waiting = false, written = false;
  // The run's thread calls this before each acknowledgement and stays in it until the test allows
  // the write. It has to be in place before the adoption starts that thread.
  bots.setWrittenWait([&] {
    std::unique_lock<std::mutex> lock(mu);
    waiting = true;
    changed.notify_all();
    // Once set, the flag stays set, so the later acknowledgement of the end passes through here
    // without being held up.
    changed.wait(lock, [&] { return written; });
  });
  auto letWrite = [&] {
    std::lock_guard<std::mutex> lock(mu);
    written = true;
    changed.notify_all();
  };
  run->say(KeeperOutput{KeeperOutput::kOut, 1, "one\n"});
  bots.adoptRecordedRuns();
  bool held;
  {
    // The block around this lock releases it before letWrite takes the same mutex; the two would
    // otherwise deadlock. The limit of 10 seconds turns a hook that is not called into a failed
    // check instead of a hang.
    std::unique_lock<std::mutex> lock(mu);
    held = changed.wait_for(lock, 10s, [&] { return waiting; });
  }
  // In the log, not yet in the file: the keeper still keeps it.
  EXPECT_TRUE(held);
  EXPECT_EQ(kestrelLines(), std::vector<std::string>{"one"});
  EXPECT_EQ(run->taken(), 0u);
  letWrite();
  EXPECT_TRUE(waitFor([&] { return run->taken() == 1; }));
  bots.setStopTimeout(kestrel, 0s);
  EXPECT_EQ(bots.stopBot(kestrel), "Kestrel stopped");
  run->say(KeeperEnd{std::nullopt, 9, platform::secondsNow(), true, 2});
  // The acknowledgement of the end is the last that goes through the hook, so waiting for it keeps
  // the mutex and flags alive for as long as the run's thread needs them.
  EXPECT_TRUE(waitFor([&] { return run->taken() == 2; }));
}

TEST_F(AdoptionTest, ARecordedRunWithoutAKeeperThatAnswersIsNeverTouched) {
  // A real process, as an old record or a recycled pid would name it.
  LeftRunning left;
  RecordedRun oldStyle = left.recorded("kestrel", "kestrel.py");
  RecordedRun silent = oldStyle;
  // No keeper is registered under this id, so reach returns null.
  silent.keeper = "nobody-answers";
  // A keeper that answers for another run, or another bot.
  auto [otherPid, otherPidRun] = kept("k1");
  // The keeper k1 answers that its process is 4242, while the record names the process left
  // running.
  otherPid.pid = left.process().pid();
  auto [otherScript, otherScriptRun] = kept("k2");
  otherScript.script = "telegram_osprey.py";
  otherScript.selector = "osprey";
  // With the script present, a missing file cannot be the reason why Osprey is not taken over.
  folder.write("telegram_osprey.py", "");
  struct Case {
    const char* name;
    RecordedRun recorded;
  } cases[] = {{"a record from before keepers", oldStyle},
               {"a keeper that does not answer", silent},
               {"a keeper of another process", otherPid},
               {"a keeper of another bot", otherScript}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one log; this marks where the present case's lines begin.
    size_t from = log.backlog().size();
    // Written anew for each case, since a record that is not taken over is removed, as checked at
    // the end of the loop.
    folder.write(kRunRecordFile, formatRunRecord({c.recorded}));
    bots.adoptRecordedRuns();
    EXPECT_FALSE(kestrel.Running);
    EXPECT_FALSE(osprey.Running);
    std::string bot = c.recorded.selector == "osprey" ? "Osprey" : "Kestrel";
    EXPECT_EQ(systemLines(log, from),
              (std::vector<std::string>{"\xE2\x9B\x94 " + bot + " (PID " +
                                        std::to_string(c.recorded.pid) +
                                        ") di kestrel-launcher.run tidak diambil alih: tidak "
                                        "ada penjaganya yang menjawab"}));
    EXPECT_EQ(platform::fileStatus(folder.path(kRunRecordFile)), platform::FileStatus::kMissing);
  }
  // Nothing was asked of anyone, and the process runs on.
  EXPECT_TRUE(otherPidRun->asked().empty());
  EXPECT_TRUE(otherScriptRun->asked().empty());
  EXPECT_EQ(otherPidRun->forced() + otherScriptRun->forced(), 0);
  // The same start time at the same pid shows that the process is still there, and that no other
  // has taken over its number.
  EXPECT_EQ(platform::processStartTime(oldStyle.pid), oldStyle.startTime);
}

TEST_F(AdoptionTest, ARecordThatCannotBeReadIsLeftAsItIs) {
  // A folder where the file should be: there, but never readable.
  std::filesystem::create_directory(std::filesystem::u8path(folder.path(kRunRecordFile)));
  bots.adoptRecordedRuns();
  std::vector<std::string> lines = systemLines(log);
  // ASSERT, because the first line is read next and must exist.
  ASSERT_EQ(lines.size(), 1u);
  // rfind from position 0 compares the beginning only; the reason that follows comes from the
  // system and differs between platforms.
  EXPECT_EQ(lines[0].rfind("\xE2\x9D\x8C kestrel-launcher.run tidak bisa dibaca, dibiarkan apa "
                           "adanya: ",
                           0),
            0u)
      << lines[0];
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::u8path(folder.path(kRunRecordFile))));
  EXPECT_FALSE(kestrel.Running);
}

}  // namespace
