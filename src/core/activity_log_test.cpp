#include "core/activity_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

namespace {

// The clock stands still, so the stamp varies only with the local time zone. The log is built in
// place in the caller, never moved.
ActivityLog makeLog() {
  return ActivityLog([] { return int64_t{0}; });
}

// The search starts at 11 to pass the "] " that closes the time. In "[00:00:00] [System] 7" it
// finds the one at 18, and the text begins at 20.
std::string text(const LogLine& line) {
  // "[HH:MM:SS] [source] " is 20 bytes for a six-letter source.
  return line->text.substr(line->text.find("] ", 11) + 2);
}

TEST(ActivityLogTest, LineFormat) {
  ActivityLog log = makeLog();
  log.addLog("Kestrel", "");
  log.addLog("System", "hello <b> ✅");
  auto lines = log.backlog();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[0]->text, std::regex(R"(\[\d\d:\d\d:\d\d\] \[Kestrel\] )")))
      << lines[0]->text;
  // The time and its brackets take 10 bytes, so this compares everything after them: markup and
  // multi-byte characters are stored unchanged.
  EXPECT_EQ(lines[1]->text.substr(10), " [System] hello <b> ✅");
}

TEST(ActivityLogTest, BufferKeepsTheNewest500) {
  struct Case {
    int added;
    // 501 is the first count to push a line out: 1 goes, and 2 to 501 stay.
    int first, last;
  } cases[] = {{1, 1, 1}, {500, 1, 500}, {501, 2, 501}, {1000, 501, 1000}};
  for (const Case& c : cases) {
    ActivityLog log = makeLog();
    for (int i = 1; i <= c.added; ++i) log.addLog("System", std::to_string(i));
    auto lines = log.backlog();
    ASSERT_EQ(lines.size(), static_cast<size_t>(c.last - c.first + 1)) << c.added;
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(text(lines[i]), std::to_string(c.first + static_cast<int>(i)));
    }
  }
}

TEST(ActivityLogTest, BufferOfLongLinesKeepsFewerThan500) {
  // Lines of a quarter MiB: the buffer's bytes bound them to 16, the
  // newest; a line longer than the whole bound is kept alone.
  const std::string quarter(256 * 1024, 'q');
  ActivityLog log = makeLog();
  for (int i = 1; i <= 40; ++i) log.addLog("Kestrel", std::to_string(i) + quarter);
  auto lines = log.backlog();
  size_t bytes = 0;
  for (const LogLine& line : lines) bytes += line->text.size();
  EXPECT_LE(bytes, ActivityLog::kBufferBytes);
  ASSERT_EQ(lines.size(), 15u);
  EXPECT_EQ(text(lines.front()), "26" + quarter);
  EXPECT_EQ(text(lines.back()), "40" + quarter);
  log.addLog("Kestrel", std::string(ActivityLog::kBufferBytes + 1, 'x'));
  ASSERT_EQ(log.backlog().size(), 1u);
  log.addLog("System", "after");
  lines = log.backlog();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(text(lines[0]), "after");
}

TEST(ActivityLogTest, FullQueueOverflowsOnlyForItselfAndTakesNothingMore) {
  // Full by its count of lines, or by its bytes.
  const std::string mib(1024 * 1024, 'm');
  struct Case {
    std::string line;
    size_t kept;
  } cases[] = {{"", SubscriberQueue::kCapacity}, {mib, SubscriberQueue::kCapacityBytes / (mib.size() + 20)}};
  for (const Case& c : cases) {
    ActivityLog log = makeLog();
    int wakes = 0;
    auto full = log.subscribe([&] { ++wakes; }, nullptr);
    for (size_t i = 1; i <= c.kept; ++i) log.addLog("System", std::to_string(i) + c.line);
    EXPECT_FALSE(full->overflowed());
    auto roomy = log.subscribe([] {}, nullptr);
    log.addLog("System", "over" + c.line);
    EXPECT_TRUE(full->overflowed());
    EXPECT_EQ(wakes, 2) << "woken when it overflows";
    log.addLog("System", "later");
    EXPECT_EQ(wakes, 2);

    auto fullLines = full->takeAll();
    ASSERT_EQ(fullLines.size(), c.kept);
    EXPECT_EQ(text(fullLines.front()), "1" + c.line);
    EXPECT_EQ(text(fullLines.back()), std::to_string(c.kept) + c.line);
    log.addLog("System", "after it was emptied");
    EXPECT_TRUE(full->takeAll().empty());
    EXPECT_FALSE(roomy->overflowed());
    EXPECT_EQ(roomy->takeAll().size(), 3u);
  }
}

TEST(ActivityLogTest, ABurstLargerThanTheQueueReachesAStreamThatKeepsUp) {
  // A stream that takes its lines the moment it is woken, as one whose
  // socket takes them at once, and one that never does.
  ActivityLog log = makeLog();
  std::vector<LogLine> received;
  std::shared_ptr<SubscriberQueue> keepsUp;
  keepsUp = log.subscribe(
      [&] {
        for (const LogLine& line : keepsUp->takeAll()) received.push_back(line);
      },
      nullptr);
  auto behind = log.subscribe([] {}, nullptr);
  std::vector<LogLine> burst;
  for (int i = 1; i <= 350; ++i) burst.push_back(log.formLine("Kestrel", std::to_string(i)));
  log.addLines(burst);

  ASSERT_EQ(received.size(), 350u);
  for (size_t i = 0; i < received.size(); ++i) EXPECT_EQ(received[i], burst[i]);
  auto kept = behind->takeAll();
  ASSERT_EQ(kept.size(), SubscriberQueue::kCapacity);
  EXPECT_EQ(text(kept.back()), "100");
  EXPECT_FALSE(keepsUp->overflowed());
  EXPECT_TRUE(behind->overflowed());
}

TEST(ActivityLogTest, SubscribersShareOneLineAndUnsubscribeIsByIdentity) {
  ActivityLog log = makeLog();
  auto a = log.subscribe([] {}, nullptr);
  auto b = log.subscribe([] {}, nullptr);
  log.addLog("Osprey", "one");
  log.unsubscribe(a);
  log.unsubscribe(a);  // no longer there: nothing changes
  // Only b gets this line. The queue a outlives its subscription through the test's own pointer
  // and still holds "one".
  log.addLog("Osprey", "two");

  auto aLines = a->takeAll();
  auto bLines = b->takeAll();
  ASSERT_EQ(aLines.size(), 1u);
  ASSERT_EQ(bLines.size(), 2u);
  EXPECT_EQ(aLines[0].get(), bLines[0].get());
  EXPECT_EQ(text(bLines[1]), "two");
}

TEST(ActivityLogTest, AddingLinesAtOnceIsAddingThemOneByOne) {
  ActivityLog log = makeLog();
  auto nearlyFull = log.subscribe([] {}, nullptr);
  for (int i = 1; i <= 95; ++i) log.addLog("System", std::to_string(i));
  std::vector<LogLine> batch;
  for (int i = 96; i <= 700; ++i) batch.push_back(log.formLine("Kestrel", std::to_string(i)));
  // After 95 single lines the queue has room for five of the batch, 96 to 100. The buffer takes
  // all 700 and keeps the last 500, from 201 on.
  log.addLines(batch);

  auto lines = log.backlog();
  ASSERT_EQ(lines.size(), 500u);
  EXPECT_EQ(text(lines.front()), "201");
  EXPECT_EQ(text(lines.back()), "700");
  EXPECT_NE(lines.back()->text.find("] [Kestrel] 700"), std::string::npos);
  auto queued = nearlyFull->takeAll();
  ASSERT_EQ(queued.size(), 100u);
  EXPECT_EQ(text(queued[94]), "95");
  EXPECT_EQ(text(queued[99]), "100");
}

TEST(ActivityLogTest, WakesOnlyWhenTheQueueStopsBeingEmpty) {
  ActivityLog log = makeLog();
  int wakes = 0;
  auto queue = log.subscribe([&] { ++wakes; }, nullptr);
  log.addLog("System", "a");
  log.addLog("System", "b");
  EXPECT_EQ(wakes, 1);
  queue->takeAll();
  log.addLog("System", "c");
  EXPECT_EQ(wakes, 2);
}

TEST(ActivityLogTest, NewSubscriberGetsEachLineOnceWhileLinesArrive) {
  ActivityLog log = makeLog();
  std::atomic<bool> done{false};
  // Added before the thread starts, so that no backlog is empty and its last number can be read.
  log.addLog("Kestrel", "0");
  std::thread adder([&] {
    for (int i = 1; !done; ++i) log.addLog("Kestrel", std::to_string(i));
  });
  int gapsOrRepeats = 0, checked = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<LogLine> backlog;
    auto queue = log.subscribe([] {}, &backlog);
    std::vector<LogLine> live;
    while (live.empty()) live = queue->takeAll();
    log.unsubscribe(queue);
    ASSERT_FALSE(backlog.empty());
    // The first live line follows the last one of the backlog, and the
    // queue, which has room for 100, holds consecutive lines.
    int expected = std::stoi(text(backlog.back())) + 1;
    for (const LogLine& line : live) {
      // The expected number advances even after a mismatch, so one gap also counts the lines
      // behind it: 42, 44, 45 gives two.
      if (std::stoi(text(line)) != expected++) ++gapsOrRepeats;
    }
    ++checked;
  }
  // Must come before the join, as the adder loops until it sees this.
  done = true;
  adder.join();
  EXPECT_EQ(gapsOrRepeats, 0) << "in " << checked << " subscriptions";
}

TEST(ActivityLogTest, SinkGetsEveryLineInTheBuffersOrderWithItsSecond) {
  int64_t now = 1000;
  std::vector<LogLine> sunk;
  ActivityLog log([&] { return now; },
                  [&](const std::vector<LogLine>& lines) {
                    sunk.insert(sunk.end(), lines.begin(), lines.end());
                  });
  log.addLog("System", "one");
  now = 1001;
  std::vector<LogLine> batch = {log.formLine("Kestrel", "two"), log.formLine("Kestrel", "")};
  // Moving the clock between forming and adding shows that a line keeps the second it was formed
  // in.
  now = 5000;
  log.addLines(batch);
  EXPECT_EQ(sunk, log.backlog());
  ASSERT_EQ(sunk.size(), 3u);
  EXPECT_EQ(sunk[0]->second, 1000);
  EXPECT_EQ(sunk[1]->second, 1001);  // formed then, added later
  EXPECT_EQ(text(sunk[2]), "");
}

}  // namespace
