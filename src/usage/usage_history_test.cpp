#include "usage/usage_history.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

constexpr int64_t kStart = 1797400000;

UsageSample sampleAt(int64_t t, uint32_t lines = 1) {
  return {static_cast<uint32_t>(t), 1024, 1.5f, lines, true, true};
}

UsageEvent eventAt(int64_t t, const std::string& text = "e") {
  return {t, UsageEventKind::kStarted, {}, {}, text};
}

TEST(UsageHistoryTest, AWeekOfMinutesIsKeptWhateverTheMinuteLasts) {
  for (std::chrono::seconds minute : {60s, 1s}) {
    SCOPED_TRACE(minute.count());
    UsageHistory history({"kestrel", "osprey"}, minute);
    const int64_t week = UsageHistory::kKeptMinutes;
    EXPECT_EQ(history.keptSeconds(), week * minute.count());
    // Ten minutes more than a week: the ten oldest go.
    for (int64_t i = 1; i <= week + 10; ++i) {
      ASSERT_TRUE(history.addSample("kestrel", sampleAt(kStart + i * minute.count())));
    }
    UsageHistory::Span all = history.since("kestrel", 0);
    ASSERT_EQ(all.samples.size(), static_cast<size_t>(week));
    EXPECT_EQ(all.samples.front().t, kStart + 11 * minute.count());
    EXPECT_EQ(all.samples.back().t, kStart + (week + 10) * minute.count());
    // The other bot has its own.
    EXPECT_TRUE(history.since("osprey", 0).samples.empty());
    // A week later than the last, an event leaves the old samples behind.
    history.addEvent("kestrel", eventAt(kStart + (2 * week + 10) * minute.count()));
    EXPECT_TRUE(history.since("kestrel", 0).samples.empty());
    EXPECT_EQ(history.since("kestrel", 0).events.size(), 1u);
  }
}

TEST(UsageHistoryTest, SamplesComeInTheirMinutesOrder) {
  UsageHistory history({"kestrel"}, 60s);
  EXPECT_TRUE(history.addSample("kestrel", sampleAt(kStart + 120)));
  // The clock was set back: the same minute again, or an earlier one.
  EXPECT_FALSE(history.addSample("kestrel", sampleAt(kStart + 120, 7)));
  EXPECT_FALSE(history.addSample("kestrel", sampleAt(kStart + 60)));
  EXPECT_FALSE(history.addSample("eagle", sampleAt(kStart + 180)));
  EXPECT_FALSE(history.addEvent("eagle", eventAt(kStart + 180)));
  // A gap of minutes stays a gap.
  EXPECT_TRUE(history.addSample("kestrel", sampleAt(kStart + 600)));
  UsageHistory::Span span = history.since("kestrel", kStart);
  ASSERT_EQ(span.samples.size(), 2u);
  EXPECT_EQ(span.samples[0], sampleAt(kStart + 120));
  EXPECT_EQ(span.samples[1].t, kStart + 600);
  // Newer than the time asked for, not at it.
  EXPECT_EQ(history.since("kestrel", kStart + 120).samples.size(), 1u);
  EXPECT_TRUE(history.since("kestrel", kStart + 600).samples.empty());
  EXPECT_TRUE(history.since("eagle", 0).samples.empty());
}

TEST(UsageHistoryTest, EventsAreBoundedByCountToo) {
  UsageHistory history({"kestrel"}, 60s);
  const size_t extra = 5;
  for (size_t i = 0; i < UsageHistory::kKeptEvents + extra; ++i) {
    history.addEvent("kestrel", eventAt(kStart + static_cast<int64_t>(i), std::to_string(i)));
  }
  std::vector<UsageEvent> events = history.since("kestrel", 0).events;
  ASSERT_EQ(events.size(), UsageHistory::kKeptEvents);
  EXPECT_EQ(events.front().text, std::to_string(extra));
  EXPECT_EQ(events.back().text, std::to_string(UsageHistory::kKeptEvents + extra - 1));
  EXPECT_EQ(history.since("kestrel", kStart + 999).events.size(), extra);
}

TEST(UsageHistoryTest, WhatEarlierLaunchersRecordedComesBackInItsOrder) {
  UsageHistory history({"kestrel"}, 60s);
  const int64_t now = kStart + 8 * 24 * 3600;
  // Two files, the older first: the first with a minute older than a week,
  // and an event a moment out of order, as two threads may write them; the
  // second with a minute that the first already has, after the clock was
  // set back.
  history.restore("kestrel",
                  {sampleAt(now - 7 * 24 * 3600, 1), sampleAt(now - 600, 2), sampleAt(now - 300, 3)},
                  {eventAt(now - 8 * 24 * 3600, "old"), eventAt(now - 200, "b"),
                   eventAt(now - 400, "a")},
                  now);
  history.restore("kestrel", {sampleAt(now - 300, 9), sampleAt(now - 60, 4)},
                  {eventAt(now - 30, "c")}, now);
  UsageHistory::Span span = history.since("kestrel", 0);
  std::vector<std::pair<int64_t, uint32_t>> minutes;
  for (const UsageSample& sample : span.samples) minutes.emplace_back(sample.t, sample.lines);
  EXPECT_EQ(minutes, (std::vector<std::pair<int64_t, uint32_t>>{
                         {now - 600, 2}, {now - 300, 3}, {now - 60, 4}}));
  std::vector<std::string> texts;
  for (const UsageEvent& event : span.events) texts.push_back(event.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "b", "c"}));
  // What is recorded next follows.
  EXPECT_TRUE(history.addSample("kestrel", sampleAt(now + 60)));
  EXPECT_EQ(history.since("kestrel", 0).samples.size(), 4u);
}

}  // namespace
