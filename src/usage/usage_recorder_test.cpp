#include "usage/usage_recorder.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace std::chrono_literals;

// A whole minute of the clock.
constexpr int64_t kMinute0 = 1797406200;

TEST(UsageRecorderTest, SamplesFallOnTheClocksWholeMinutes) {
  struct Case {
    int64_t now;
    std::chrono::seconds minute;
    std::chrono::seconds until;
    int64_t nearest;
  } cases[] = {
      {kMinute0 + 20, 60s, 40s, kMinute0},
      {kMinute0 + 29, 60s, 31s, kMinute0},
      {kMinute0 + 30, 60s, 30s, kMinute0 + 60},
      {kMinute0 + 59, 60s, 1s, kMinute0 + 60},
      // At a minute's end the next one is a whole minute away.
      {kMinute0, 60s, 60s, kMinute0},
      {kMinute0 + 7, 5s, 3s, kMinute0 + 5},
      {kMinute0 + 3, 1s, 1s, kMinute0 + 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now - kMinute0);
    EXPECT_EQ(untilMinuteEnds(c.now, c.minute), c.until);
    EXPECT_EQ(nearestMinuteEnd(c.now, c.minute), c.nearest);
  }
}

// Bots that run nothing by themselves: a test says what their runs report,
// and what their process trees measure, on a clock that moves when told.
class UsageRecorderRunTest : public ::testing::Test {
 protected:
  int64_t secondsNow() {
    return kMinute0 + 20 + clockShift +
           std::chrono::duration_cast<std::chrono::seconds>(scheduler.now().time_since_epoch())
               .count();
  }

  // A run of Kestrel with process `pid` begins now, as Bots tells it.
  std::shared_ptr<std::atomic<uint64_t>> beginRun(int pid, bool restart = false) {
    auto lines = std::make_shared<std::atomic<uint64_t>>(0);
    {
      platform::MutexLock lock(kestrel.reportMu);
      kestrel.report_.pid = pid;
      kestrel.report_.runStarted = scheduler.now();
      kestrel.report_.lines = lines;
    }
    tell(BotEvent::kStarted, "started " + std::to_string(pid), [&](BotEvent& event) {
      event.restart = restart;
      event.automatic = restart;
    });
    return lines;
  }

  // Kestrel's run ends now: asked for, or with `code`.
  void endRun(bool asked, std::optional<int> code = {}) {
    {
      platform::MutexLock lock(kestrel.reportMu);
      kestrel.report_.pid.reset();
    }
    if (asked) tell(BotEvent::kStopped, "stopped");
    tell(BotEvent::kEnded, "ended", [&](BotEvent& event) {
      event.exit.asked = asked;
      event.exit.code = code;
    });
  }

  void tell(BotEvent::Kind kind, const std::string& text,
            const std::function<void(BotEvent&)>& more = {}) {
    BotEvent event;
    event.kind = kind;
    event.bot = &kestrel;
    event.text = text;
    if (more) more(event);
    recorder.observe(event);
  }

  void measure(int pid, double cpuSeconds, uint64_t memoryMiB) {
    trees[pid].cpuNanoseconds = static_cast<uint64_t>(cpuSeconds * 1e9);
    trees[pid].residentBytes = memoryMiB << 20;
  }

  // The file lines given so far, read back.
  std::vector<UsageRecord> fileRecords() {
    std::vector<UsageRecord> records;
    for (const std::string& line : fileLines) {
      EXPECT_EQ(line.back(), '\n');
      std::optional<UsageRecord> record = parseUsageLine(line.substr(0, line.size() - 1));
      EXPECT_TRUE(record) << line;
      if (record) records.push_back(*record);
    }
    return records;
  }

  ManualScheduler scheduler;

  ScaledClock clock;
  int64_t clockShift = 0;
  ActivityLog log{[] { return int64_t{0}; }};
  Bots bots{kBotTable, "", "", log, scheduler, clock};
  BotProcess& kestrel = bots.all()[0];
  UsageHistory history{{"kestrel", "osprey"}, 60s};
  std::map<int, platform::ProcessTreeUsage> trees;
  std::vector<std::string> fileLines;
  UsageRecorder recorder{bots,
                         scheduler,
                         history,
                         [this] { return secondsNow(); },
                         platform::localTime,
                         [this](int64_t, const std::string& lines) { fileLines.push_back(lines); },
                         [this](int pid, platform::ProcessTreeUsage* usage) {
                           auto found = trees.find(pid);
                           if (found == trees.end()) return false;
                           *usage = found->second;
                           return true;
                         }};
};

TEST_F(UsageRecorderRunTest, EachMinuteItsLinesMemoryAndAverageCpuAndEachEventAsItHappens) {
  recorder.start();
  // 20 s into a minute: the first sample at its end.
  Scheduler::Clock::time_point due;
  ASSERT_TRUE(scheduler.nextDue(&due));
  EXPECT_EQ(due - scheduler.now(), 40s);

  scheduler.advance(10s);
  std::shared_ptr<std::atomic<uint64_t>> first = beginRun(42);
  measure(42, 0, 40);
  *first += 5;
  // Half a core over the 30 s it ran in the minute.
  measure(42, 15, 40);
  scheduler.advance(30s);
  // A core busy for 6 s of the next minute.
  *first += 12;
  measure(42, 21, 44);
  scheduler.advance(60s);
  // It ends by itself and is restarted at once; both runs print.
  scheduler.advance(30s);
  *first += 3;
  endRun(false, 1);
  std::shared_ptr<std::atomic<uint64_t>> second = beginRun(43, true);
  *second += 4;
  measure(43, 0.6, 50);
  scheduler.advance(30s);
  // A Stop, after two lines more.
  scheduler.advance(10s);
  *second += 2;
  endRun(true);
  scheduler.advance(50s);
  scheduler.advance(60s);

  struct Expected {
    int64_t t;
    bool running, measured;
    uint32_t memoryKiB;
    float cpuPercent;
    uint32_t lines;
  } expected[] = {
      {kMinute0 + 60, true, true, 40 << 10, 50, 5},
      {kMinute0 + 120, true, true, 44 << 10, 10, 12},
      {kMinute0 + 180, true, true, 50 << 10, 2, 7},
      // It ran at the minute's start, and was not there to measure at its end.
      {kMinute0 + 240, true, false, 0, 0, 2},
      {kMinute0 + 300, false, false, 0, 0, 0},
  };
  std::vector<UsageSample> samples = history.since("kestrel", 0).samples;
  ASSERT_EQ(samples.size(), std::size(expected));
  for (size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    const Expected& e = expected[i];
    EXPECT_EQ(samples[i].t, e.t);
    EXPECT_EQ(samples[i].running, e.running);
    EXPECT_EQ(samples[i].measured, e.measured);
    EXPECT_EQ(samples[i].memoryKiB, e.memoryKiB);
    EXPECT_NEAR(samples[i].cpuPercent, e.cpuPercent, 0.001);
    EXPECT_EQ(samples[i].lines, e.lines);
  }
  // Osprey never ran: every minute says so.
  std::vector<UsageSample> osprey = history.since("osprey", 0).samples;
  ASSERT_EQ(osprey.size(), std::size(expected));
  for (const UsageSample& sample : osprey) {
    EXPECT_EQ(sample, (UsageSample{sample.t, 0, 0, 0, false, false}));
  }

  // The end of a Stop is that Stop.
  std::vector<UsageEvent> events = history.since("kestrel", 0).events;
  std::vector<std::tuple<int64_t, UsageEventKind, std::string, std::optional<int>>> seen;
  for (const UsageEvent& event : events) seen.emplace_back(event.t, event.kind, event.text, event.code);
  EXPECT_EQ(seen, (std::vector<std::tuple<int64_t, UsageEventKind, std::string, std::optional<int>>>{
                      {kMinute0 + 30, UsageEventKind::kStarted, "started 42", {}},
                      {kMinute0 + 150, UsageEventKind::kEnded, "ended", 1},
                      {kMinute0 + 150, UsageEventKind::kRestarted, "started 43", {}},
                      {kMinute0 + 190, UsageEventKind::kStopped, "stopped", {}}}));

  // The files got the same, in the order it happened.
  std::vector<UsageRecord> records = fileRecords();
  ASSERT_EQ(records.size(), 2 * std::size(expected) + events.size());
  std::vector<UsageSample> filed;
  std::vector<UsageEvent> filedEvents;
  for (const UsageRecord& record : records) {
    if (record.bot != "kestrel") continue;
    if (record.sample) filed.push_back(*record.sample);
    if (record.event) filedEvents.push_back(*record.event);
  }
  ASSERT_EQ(filed.size(), samples.size());
  for (size_t i = 0; i < filed.size(); ++i) {
    EXPECT_EQ(filed[i].lines, samples[i].lines);
    EXPECT_EQ(filed[i].memoryKiB, samples[i].memoryKiB);
    EXPECT_NEAR(filed[i].cpuPercent, samples[i].cpuPercent, 0.005);
  }
  EXPECT_EQ(filedEvents, events);

  // Nothing runs: one task, the next sample's.
  ASSERT_TRUE(scheduler.nextDue(&due));
  EXPECT_EQ(due - scheduler.now(), 60s);
}

// A run that begins and ends inside one minute, printing nothing: the
// minute ran all the same, and the next one did not.
TEST_F(UsageRecorderRunTest, AShortSilentRunMakesItsMinuteARunningOne) {
  recorder.start();
  scheduler.advance(10s);
  beginRun(42);
  scheduler.advance(5s);
  endRun(false, 0);
  scheduler.advance(5s);
  beginRun(43);
  scheduler.advance(5s);
  endRun(true);
  scheduler.advance(15s);
  scheduler.advance(60s);
  std::vector<UsageSample> samples = history.since("kestrel", 0).samples;
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0], (UsageSample{kMinute0 + 60, 0, 0, 0, true, false}));
  EXPECT_EQ(samples[1], (UsageSample{kMinute0 + 120, 0, 0, 0, false, false}));
}

TEST_F(UsageRecorderRunTest, AMinuteTheRecorderDidNotSeeHasNoSample) {
  recorder.start();
  std::shared_ptr<std::atomic<uint64_t>> lines = beginRun(42);
  measure(42, 0, 40);
  scheduler.advance(40s);
  // The machine slept for ten minutes, and the scheduler's clock with it:
  // no sample is made up for them, and the lines come in the next one.
  clockShift = 600;
  *lines += 9;
  scheduler.advance(60s);
  std::vector<UsageSample> samples = history.since("kestrel", 0).samples;
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].t, kMinute0 + 60);
  EXPECT_EQ(samples[1].t, kMinute0 + 720);
  EXPECT_EQ(samples[1].lines, 9u);
  // The clock set back by a minute: that minute has its sample already.
  clockShift = 540;
  *lines += 4;
  scheduler.advance(60s);
  EXPECT_EQ(history.since("kestrel", 0).samples.size(), 2u);
  clockShift = 600;
  scheduler.advance(60s);
  samples = history.since("kestrel", 0).samples;
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples[2].t, kMinute0 + 840);
}

TEST(UsageRecorderWeekTest, AWeekOfShortMinutesIsKeptAndNoMore) {
  ManualScheduler scheduler;
  ScaledClock clock;
  ActivityLog log([] { return int64_t{0}; });
  Bots bots(kBotTable, "", "", log, scheduler, clock);
  UsageHistory history({"kestrel", "osprey"}, 1s);
  auto secondsNow = [&] {
    return kMinute0 +
           std::chrono::duration_cast<std::chrono::seconds>(scheduler.now().time_since_epoch())
               .count();
  };
  size_t filed = 0;
  UsageRecorder recorder(bots, scheduler, history, secondsNow, platform::localTime,
                         [&](int64_t, const std::string&) { ++filed; });
  recorder.start();
  const int64_t week = UsageHistory::kKeptMinutes;
  scheduler.advance(std::chrono::seconds(week + 5));
  for (const char* bot : {"kestrel", "osprey"}) {
    std::vector<UsageSample> samples = history.since(bot, 0).samples;
    ASSERT_EQ(samples.size(), static_cast<size_t>(week)) << bot;
    EXPECT_EQ(samples.front().t, kMinute0 + 6) << bot;
    EXPECT_EQ(samples.back().t, kMinute0 + week + 5) << bot;
  }
  // The files keep every minute; the limit of the log folder bounds them.
  EXPECT_EQ(filed, static_cast<size_t>(2 * (week + 5)));
}

}  // namespace
