/*
 * Exercises restoreUsage on real files in a temporary folder and checks both the problem lines it
 * returns and what history.since() then gives back. Some tests write the files by hand, to damage,
 * misname or postdate them; the first and last let LogFiles write them, so that writer and reader
 * are held to the same format and folder limit. Time comes from constants around kStart, and
 * fakeLocalTime turns it into the dates that the file names must match.
 */
#include "usage/usage_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/test_helpers.h"
#include "platform/system.h"
#include "platform/temporary_folder.h"

namespace {

using namespace std::chrono_literals;

constexpr int64_t kDay = 86400;
// Day 0 of this clock is 2026-12-14, in no time zone at all.
constexpr int64_t kStart = 10 * kDay;

// Counts days from 2026-12-14: kStart + kDay + 60 gives 2026-12-15 00:01:00. Starting ten days in
// keeps the seconds positive even a week before kStart, where restoreUsage asks for the first
// day's name, so division and remainder need no care for negatives. Months do not roll over, so
// tests must stay within December.
platform::LocalTime fakeLocalTime(int64_t second) {
  int64_t day = second / kDay - 10, rest = second % kDay;
  return {2026, 12, static_cast<int>(14 + day), static_cast<int>(rest / 3600),
          static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60)};
}

// The line carries its own line feed, so lines can be joined straight into a file's content.
std::string sampleLine(const std::string& bot, const UsageSample& sample) {
  return usageSampleLine(bot, sample, fakeLocalTime(sample.t));
}

std::string eventLine(const std::string& bot, const UsageEvent& event) {
  return usageEventLine(bot, event, fakeLocalTime(event.t));
}

const std::string kHeader = std::string(kUsageHeader) + "\n";

// Each test gets its own folder and an empty history. With minutes of 60 seconds the history keeps
// seven real days, and "eagle", used below, is a bot it does not know.
class UsageFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directory(folder.path("logs")); }

  std::vector<std::string> restore(int64_t now) {
    return restoreUsage(folder.path("logs"), history, now, fakeLocalTime);
  }

  platform::TemporaryFolder folder;
  UsageHistory history{{"kestrel", "osprey"}, 60s};
};

TEST_F(UsageFilesTest, WhatTheLogWriterWroteComesBackAfterARestart) {
  UsageSample first{kStart + 60, 46080, 0.5f, 12, true, true};
  UsageSample second{kStart + 120, 0, 0, 0, false, false};
  UsageSample nextDay{kStart + kDay + 60, 2048, 3.25f, 1, true, true};
  UsageEvent ended{kStart + 90, UsageEventKind::kEnded, 1, {}, "\xE2\x9A\xA0\xEF\xB8\x8F end"};
  // Two launchers one after the other, each with its own writer: one
  // header per file.
  for (int launcher = 0; launcher < 2; ++launcher) {
    // Stands still at kStart, so the day a line is filed under can only come from the time offered
    // with it.
    FixedWallClock clock(kStart);
    LogFiles files(folder.path("logs"), LogFiles::kDefaultLimit, fakeLocalTime,
                   clock, {usageFileKind()});
    // The writer reports trouble through this callback; any report fails the test.
    files.start([](const std::string& text) { FAIL() << text; });
    if (launcher == 0) {
      files.offerTo(0, first.t, sampleLine("kestrel", first));
      files.offerTo(0, ended.t, eventLine("kestrel", ended));
    } else {
      files.offerTo(0, second.t, sampleLine("kestrel", second));
      files.offerTo(0, nextDay.t, sampleLine("osprey", nextDay));
    }
    files.flush();
  }
  EXPECT_EQ(folder.read("logs/2026-12-14.usage"),
            kHeader + sampleLine("kestrel", first) + eventLine("kestrel", ended) +
                sampleLine("kestrel", second));
  // Offered while the writer's clock stood at 2026-12-14, yet filed under its own day.
  EXPECT_EQ(folder.read("logs/2026-12-15.usage"), kHeader + sampleLine("osprey", nextDay));

  // A minute after nextDay, the newest entry, so nothing counts as lying in the future.
  EXPECT_EQ(restore(kStart + kDay + 120), std::vector<std::string>{});
  UsageHistory::Span kestrel = history.since("kestrel", 0);
  EXPECT_EQ(kestrel.samples, (std::vector<UsageSample>{first, second}));
  EXPECT_EQ(kestrel.events, std::vector<UsageEvent>{ended});
  EXPECT_EQ(history.since("osprey", 0).samples, std::vector<UsageSample>{nextDay});
}

TEST_F(UsageFilesTest, ATornLastLineIsPassedOverAndADamagedFileSkippedWithOneLine) {
  UsageSample a{kStart + 60, 1024, 1, 5, true, true};
  UsageSample b{kStart + kDay + 60, 1024, 1, 6, true, true};
  UsageSample c{kStart + 2 * kDay + 60, 1024, 1, 7, true, true};
  std::string torn = sampleLine("kestrel", {kStart + 120, 1024, 1, 8, true, true});
  // Half a line has no line feed, so it stays in the splitter and is never parsed; parsed, it
  // would cost the file its good line too.
  folder.write("logs/2026-12-14.usage",
               kHeader + sampleLine("kestrel", a) + torn.substr(0, torn.size() / 2));
  // Damaged in its second line: nothing of it is taken, not even its good
  // lines.
  folder.write("logs/2026-12-15.usage",
               kHeader + "2026-12-15 00:00:30,x\n" + sampleLine("kestrel", b));
  // The first line is compared with the header before any other is parsed, so the good sample
  // below it does not help.
  folder.write("logs/2026-12-16.usage",
               "not the header\n" + sampleLine("kestrel", c));
  // Today is 2026-12-17 here and the kept week starts on 2026-12-10, so all three files are
  // opened.
  std::vector<std::string> problems = restore(kStart + 3 * kDay);
  std::string logs = folder.path("logs");
  EXPECT_EQ(problems,
            (std::vector<std::string>{
                "\xE2\x9A\xA0\xEF\xB8\x8F " + platform::joinPath(logs, "2026-12-15.usage") +
                    " dilewati: baris 2 tidak dimengerti",
                "\xE2\x9A\xA0\xEF\xB8\x8F " + platform::joinPath(logs, "2026-12-16.usage") +
                    " dilewati: baris pertama bukan kepala file pemakaian"}));
  EXPECT_EQ(history.since("kestrel", 0).samples, std::vector<UsageSample>{a});
}

TEST_F(UsageFilesTest, OnlyTheDaysOfTheKeptWeekAndTheBotsItRunsAreRead) {
  // This is 2026-12-23 00:00, so the kept week starts at 2026-12-16 00:00: weekAgo falls one
  // minute inside it, older one minute before.
  const int64_t now = kStart + 9 * kDay;
  UsageSample weekAgo{now - 7 * kDay + 60, 1024, 1, 1, true, true};
  UsageSample older{now - 7 * kDay - 60, 1024, 1, 1, true, true};
  // A day before the week is never opened: what it holds says nothing.
  folder.write("logs/2026-12-15.usage", "whatever it holds\n");
  // This file's day is within the week, so it is opened, and older must be dropped by its own
  // time. The line of the unknown bot is passed over without a problem.
  folder.write("logs/2026-12-16.usage",
               kHeader + sampleLine("kestrel", older) + sampleLine("kestrel", weekAgo) +
                   sampleLine("eagle", weekAgo));
  // A spreadsheet saved it again with its own line ends; another file
  // with another ending is not ours.
  std::string saved = kHeader + sampleLine("osprey", weekAgo);
  // Steps over both characters just written; a step of one would find the same line feed again and
  // never end.
  for (size_t at = 0; (at = saved.find('\n', at)) != std::string::npos; at += 2) {
    saved.replace(at, 1, "\r\n");
  }
  // The sample is of 2026-12-16 but lies in the next day's file: the name decides only whether a
  // file is opened, the line's time whether it is kept.
  folder.write("logs/2026-12-17.usage", saved);
  folder.write("logs/2026-12-17.usage.bak", "not ours\n");
  // Reading the file of 2026-12-15 or the .bak would have added a problem about its header.
  EXPECT_EQ(restore(now), std::vector<std::string>{});
  EXPECT_EQ(history.since("kestrel", 0).samples, std::vector<UsageSample>{weekAgo});
  EXPECT_EQ(history.since("osprey", 0).samples, std::vector<UsageSample>{weekAgo});
}

// A clock that was once ahead left samples after now, in today's file and
// in a file of a day to come: they are left out, and the history goes on.
TEST_F(UsageFilesTest, WhatLiesAfterNowIsLeftOutAndTheHistoryGoesOn) {
  const int64_t now = kStart + 3600;
  UsageSample before{now - 60, 1024, 1, 5, true, true};
  UsageSample ahead{now + 600, 1024, 1, 5, true, true};
  UsageEvent aheadEvent{now + 700, UsageEventKind::kStarted, {}, {}, "ahead"};
  folder.write("logs/2026-12-14.usage", kHeader + sampleLine("kestrel", before) +
                                            sampleLine("kestrel", ahead) +
                                            eventLine("osprey", aheadEvent));
  UsageSample future{kStart + 5 * kDay, 1024, 1, 5, true, true};
  folder.write("logs/2026-12-19.usage", kHeader + sampleLine("kestrel", future));
  // The two counted are the sample and the event in today's file, tallied across bots. The sample
  // of 2026-12-19 is not among them, because its file is skipped by name without being read.
  EXPECT_EQ(restore(now),
            (std::vector<std::string>{
                "\xE2\x9A\xA0\xEF\xB8\x8F " +
                    platform::joinPath(folder.path("logs"), "2026-12-19.usage") +
                    " dilewati: harinya setelah hari ini",
                "\xE2\x9A\xA0\xEF\xB8\x8F 2 catatan pemakaian dilewati: waktunya setelah sekarang"}));
  EXPECT_EQ(history.since("kestrel", 0).samples, std::vector<UsageSample>{before});
  EXPECT_TRUE(history.since("osprey", 0).events.empty());
  // Had the sample at now + 600 been restored, this one would not be newer than the last and would
  // be refused.
  UsageSample next{now + 60, 0, 0, 0, false, false};
  EXPECT_TRUE(history.addSample("kestrel", next));
}

TEST_F(UsageFilesTest, OldLogsGoBeforeUsageFilesWhenTheLimitIsReached) {
  const uint64_t limit = 64 * 1024;
  // The old files hold about 50,000 bytes and the lines offered below add about 20,000, which
  // passes the limit of 65,536. Dropping this log alone brings the total back under it.
  folder.write("logs/2026-12-10.log", std::string(20000, 'a') + "\n");
  folder.write("logs/2026-12-10.usage", kHeader + std::string(10000, 'u') + "\n");
  folder.write("logs/2026-12-11.usage", kHeader + std::string(20000, 'v') + "\n");
  // Its ending is not .usage, so it must be neither deleted nor counted: with its 30,000 bytes the
  // folder would be over the limit even without the old log.
  folder.write("logs/2026-12-12.usage.old", std::string(30000, 'o'));
  FixedWallClock clock(kStart);
  LogFiles files(folder.path("logs"), limit, fakeLocalTime, clock,
                 {usageFileKind()});
  files.start([](const std::string& text) { FAIL() << text; });
  // The usage lines count in the limit: with the old days, they pass it,
  // and the old log goes, not the usage files of the week.
  std::string line(99, 'k');
  for (int i = 0; i < 100; ++i) files.offer({std::make_shared<const FormedLine>(
                                    FormedLine{line, kStart + 1})});
  for (int i = 0; i < 100; ++i) files.offerTo(0, kStart + 1, line + "\n");
  files.flush();
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path("logs"))) {
    left.push_back(entry.path().filename().string());
  }
  // A directory is listed in no particular order.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"2026-12-10.usage", "2026-12-11.usage",
                                            "2026-12-12.usage.old", "2026-12-14.log",
                                            "2026-12-14.usage"}));
}

}  // namespace
