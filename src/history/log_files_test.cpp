#include "history/log_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "core/test_helpers.h"
#include "platform/temporary_folder.h"

namespace {

constexpr int64_t kDay = 86400;

// A clock whose day 0 is 2026-12-14, in no time zone at all.
platform::LocalTime fakeLocalTime(int64_t second) {
  // Days are simply added to the 14th with no change of month, so seconds must stay below 18 *
  // kDay: day 17 is still the 31st, day 18 would be a 32nd.
  int64_t day = second / kDay, rest = second % kDay;
  // Second 86399 gives 86399 / 3600 = 23, 1439 % 60 = 59 and 86399 % 60 = 59, the last moment of
  // the 14th.
  return {2026, 12, static_cast<int>(14 + day), static_cast<int>(rest / 3600),
          static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60)};
}

// The second picks the day's file; the stamp inside the text is plain content, so a test has to
// keep the two in step itself where it matters.
LogLine line(const std::string& text, int64_t second) {
  return std::make_shared<const FormedLine>(FormedLine{text, second});
}

// The sink holds the address of this object and appends on the writer thread without a lock, so
// the tests look at texts only after a flush().
struct Reports {
  std::vector<std::string> texts;
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& text) { texts.push_back(text); };
  }
};

std::string logsOf(const platform::TemporaryFolder& folder, const std::string& day) {
  return folder.read("logs/" + day + ".log");
}

TEST(LogFilesTest, NamesAndLimits) {
  std::string day;
  // Each refused name breaks one rule: text after the ending, a month of one digit, no date at
  // all, an ending in capitals, a letter among the digits, a path before the name.
  struct Name {
    const char* name;
    bool ours;
  } names[] = {{"2026-12-15.log", true},   {"2026-12-15.log.bak", false},
               {"2026-1-15.log", false},   {"notes.txt", false},
               {"2026-12-15.LOG", false},  {"x026-12-15.log", false},
               {"../2026-12-15.log", false}};
  for (const Name& n : names) EXPECT_EQ(isLogFileName(n.name, &day), n.ours) << n.name;
  EXPECT_TRUE(isDayFileName("2026-12-15.usage", ".usage", &day));
  EXPECT_FALSE(isDayFileName("2026-12-15.usage", ".log", &day));
  EXPECT_FALSE(isDayFileName("2026-12-15.log", ".usage", &day));
  EXPECT_FALSE(isDayFileName("2026-12-15.usage.old", ".usage", &day));
  EXPECT_TRUE(isLogFileName("1999-01-02.log", &day));
  EXPECT_EQ(day, "1999-01-02");
  EXPECT_EQ(dayName({2026, 3, 7, 1, 2, 3}), "2026-03-07");

  // "0" must give a present value of zero, which means no files, while {} stands for text that is
  // refused. 99999999 is a whole number but above the million MiB allowed.
  struct Limit {
    const char* text;
    std::optional<uint64_t> bytes;
  } limits[] = {{"", LogFiles::kDefaultLimit}, {"0", 0},          {"1", 1u << 20},
                {"350", uint64_t{350} << 20},  {"-1", {}},        {"1.5", {}},
                {"10MB", {}},                  {" 5", {}},        {"99999999", {}}};
  for (const Limit& l : limits) EXPECT_EQ(parseLogLimit(l.text), l.bytes) << l.text;
}

TEST(LogFilesTest, LinesGoToTheFileOfTheirDay) {
  platform::TemporaryFolder folder;
  FixedWallClock clock(kDay + 5);
  LogFiles files(folder.path("logs"), LogFiles::kDefaultLimit, fakeLocalTime,
                 clock);
  Reports reports;
  files.start(reports.sink());
  files.offer({line("[23:59:59] [Kestrel] last of the day", kDay - 1),
               line("[00:00:00] [Kestrel] first of the next", kDay)});
  files.offer({line("[00:00:01] [Kestrel] \xE2\x9C\x85 and <b>", kDay + 1),
               line("[00:00:01] [Kestrel] ", kDay + 1)});
  files.flush();
  EXPECT_EQ(logsOf(folder, "2026-12-14"), "[23:59:59] [Kestrel] last of the day\n");
  EXPECT_EQ(logsOf(folder, "2026-12-15"),
            "[00:00:00] [Kestrel] first of the next\n"
            "[00:00:01] [Kestrel] \xE2\x9C\x85 and <b>\n"
            "[00:00:01] [Kestrel] \n");
  EXPECT_EQ(logDays(folder.path("logs")), (std::vector<std::string>{"2026-12-14", "2026-12-15"}));
  EXPECT_TRUE(reports.texts.empty());
}

TEST(LogFilesTest, LinesTheQueueCannotTakeAreCountedWhereTheyAreMissing) {
  platform::TemporaryFolder folder;
  FixedWallClock clock(7);
  LogFiles files(folder.path("logs"), LogFiles::kDefaultLimit, fakeLocalTime, clock);
  // Before the writer starts, as with a disk that does not keep up: three
  // lines of a MiB fit in the queue, a fourth does not, and the small ones
  // after it would fit but follow the missing one.
  std::string big(1 << 20, 'x');
  for (int i = 0; i < 4; ++i) files.offer({line("[00:00:01] [Kestrel] " + big, 1)});
  for (int i = 0; i < 5; ++i) files.offer({line("[00:00:01] [Kestrel] dropped", 1)});
  Reports reports;
  files.start(reports.sink());
  files.flush();
  files.offer({line("[00:00:02] [Kestrel] after", 2)});
  files.flush();
  std::string text = logsOf(folder, "2026-12-14");
  std::string expected;
  for (int i = 0; i < 3; ++i) expected += "[00:00:01] [Kestrel] " + big + "\n";
  expected += "[00:00:07] [System] \xE2\x9A\xA0\xEF\xB8\x8F 6 baris tidak tercatat di file log "
              "di titik ini\n";
  expected += "[00:00:02] [Kestrel] after\n";
  // Compared whole, but not printed whole: three MiB would bury the report.
  ASSERT_EQ(text.size(), expected.size());
  EXPECT_TRUE(text == expected) << text.substr(3 * (big.size() + 22));
}

TEST(LogFilesTest, AFailureIsReportedOnceAndTheFileSaysWhatIsMissing) {
  platform::TemporaryFolder folder;
  folder.write("logs", "a file where the folder should be");
  FixedWallClock clock(9);
  LogFiles files(folder.path("logs"), LogFiles::kDefaultLimit, fakeLocalTime, clock);
  Reports reports;
  files.start(reports.sink());
  for (int i = 0; i < 3; ++i) {
    files.offer({line("[00:00:01] [Kestrel] lost " + std::to_string(i), 1)});
    files.flush();
  }
  ASSERT_EQ(reports.texts.size(), 1u);
  EXPECT_EQ(reports.texts[0].rfind("\xE2\x9D\x8C ", 0), 0u) << reports.texts[0];
  EXPECT_NE(reports.texts[0].find("logs"), std::string::npos) << reports.texts[0];
  std::filesystem::remove(folder.path("logs"));
  files.offer({line("[00:00:02] [Kestrel] kept", 2)});
  files.flush();
  EXPECT_EQ(logsOf(folder, "2026-12-14"),
            "[00:00:09] [System] \xE2\x9A\xA0\xEF\xB8\x8F 3 baris tidak tercatat di file log di "
            "titik ini\n[00:00:02] [Kestrel] kept\n");
  // Having worked once, a new failure is reported again: the next day's
  // file cannot be opened.
  std::filesystem::create_directory(folder.path("logs/2026-12-15.log"));
  files.offer({line("[00:00:03] [Kestrel] lost again", kDay + 3)});
  files.flush();
  EXPECT_EQ(reports.texts.size(), 2u);
}

TEST(LogFilesTest, FilesStayWithinTheLimitOldestDaysFirst) {
  platform::TemporaryFolder folder;
  std::filesystem::create_directory(folder.path("logs"));
  const uint64_t limit = 64 * 1024;
  folder.write("logs/2026-12-10.log", std::string(20000, 'a') + "\n");
  folder.write("logs/2026-12-12.log", std::string(20000, 'b') + "\n");
  folder.write("logs/notes.txt", std::string(30000, 'n'));
  folder.write("logs/2026-12-11.log.old", std::string(30000, 'o'));
  FixedWallClock clock(60);
  LogFiles files(folder.path("logs"), limit, fakeLocalTime, clock);
  Reports reports;
  files.start(reports.sink());
  std::string text(99, 'k');
  // 30 KB more than the limit takes with both old days: the oldest goes.
  for (int i = 0; i < 300; ++i) files.offer({line(text, 1)});
  files.flush();
  EXPECT_EQ(logDays(folder.path("logs")), (std::vector<std::string>{"2026-12-12", "2026-12-14"}));
  for (int i = 0; i < 2000; ++i) files.offer({line(text, 1)});
  files.flush();

  uint64_t ours = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path("logs"))) {
    std::string day;
    if (isLogFileName(entry.path().filename().string(), &day)) ours += entry.file_size();
  }
  EXPECT_LE(ours, limit);
  EXPECT_EQ(logDays(folder.path("logs")), (std::vector<std::string>{"2026-12-14"}));
  // Only the files it made are ever removed.
  EXPECT_TRUE(std::filesystem::exists(folder.path("logs/notes.txt")));
  EXPECT_TRUE(std::filesystem::exists(folder.path("logs/2026-12-11.log.old")));
  // The day's file holds whole lines, then says that the rest is not kept.
  std::string today = logsOf(folder, "2026-12-14");
  size_t lastLine = today.rfind('\n', today.size() - 2);
  EXPECT_NE(today.find("mencapai batas", lastLine), std::string::npos);
  std::string kept = today.substr(0, lastLine + 1);
  EXPECT_EQ(kept.size() % (text.size() + 1), 0u);
  EXPECT_EQ(kept, [&] {
    std::string lines;
    for (size_t i = 0; i < kept.size() / (text.size() + 1); ++i) lines += text + "\n";
    return lines;
  }());
  EXPECT_TRUE(reports.texts.empty());
}

TEST(LogFilesTest, OtherKindsKeepTheirDaysWhileLogsGoAndNeverSayTheLimit) {
  // Old days with a log and a usage file, and one with a log alone, as every
  // day from before there were usage files.
  platform::TemporaryFolder folder;
  std::filesystem::create_directory(folder.path("logs"));
  const uint64_t limit = 64 * 1024;
  const std::string usage(499, 'u');
  folder.write("logs/2026-12-10.log", std::string(20000, 'a') + "\n");
  folder.write("logs/2026-12-10.usage", usage + "\n");
  folder.write("logs/2026-12-11.log", std::string(20000, 'b') + "\n");
  folder.write("logs/2026-12-12.log", std::string(20000, 'c') + "\n");
  folder.write("logs/2026-12-12.usage", usage + "\n");
  FixedWallClock clock(60);
  LogFiles files(folder.path("logs"), limit, fakeLocalTime, clock, {{".usage", "head\n"}});
  Reports reports;
  files.start(reports.sink());
  // Today's log, close to the limit with the old usage files: every old log
  // goes, and no old usage file.
  std::string text(99, 'k');
  for (int i = 0; i < 630; ++i) files.offer({line(text, 1)});
  files.flush();
  EXPECT_EQ(logDays(folder.path("logs")), std::vector<std::string>{"2026-12-14"});
  EXPECT_EQ(fileDays(folder.path("logs"), ".usage"),
            (std::vector<std::string>{"2026-12-10", "2026-12-12"}));
  EXPECT_EQ(folder.read("logs/2026-12-10.usage"), usage + "\n");
  // Usage lines past the limit are left out, saying nothing in their file;
  // the log goes on until it is full, and says so.
  files.offerTo(0, 2, std::string(3000, 'x') + "\n");
  files.offer({line(text, 3)});
  files.flush();
  EXPECT_EQ(folder.read("logs/2026-12-14.usage"), "head\n");
  EXPECT_EQ(logsOf(folder, "2026-12-14").size(), 631u * 100);
  for (int i = 0; i < 40; ++i) files.offer({line(text, 3)});
  files.flush();
  std::string today = logsOf(folder, "2026-12-14");
  EXPECT_NE(today.find("mencapai batas", today.rfind('\n', today.size() - 2)), std::string::npos);
  EXPECT_EQ(reports.texts, std::vector<std::string>{});
}

TEST(LogFilesTest, AnotherKindOfFileIsWrittenBesideTheLogAndFailsApart) {
  platform::TemporaryFolder folder;
  std::filesystem::create_directories(folder.path("logs/2026-12-14.log"));
  FixedWallClock clock(3);
  LogFiles files(folder.path("logs"), LogFiles::kDefaultLimit, fakeLocalTime, clock,
                 {{".other", "head\n"}});
  Reports reports;
  files.start(reports.sink());
  // The log cannot be opened, the other file can: its lines do not make the
  // log's failure new each time.
  for (int i = 0; i < 3; ++i) {
    files.offer({line("[00:00:01] [Kestrel] lost", 1)});
    files.offerTo(0, kDay + i, "other " + std::to_string(i) + "\n");
    files.flush();
  }
  ASSERT_EQ(reports.texts.size(), 1u);
  EXPECT_NE(reports.texts[0].find("2026-12-14.log"), std::string::npos) << reports.texts[0];
  // One header a file, each day's lines in its own, none in the logs.
  EXPECT_EQ(folder.read("logs/2026-12-15.other"), "head\nother 0\nother 1\nother 2\n");
  std::filesystem::remove(folder.path("logs/2026-12-14.log"));
  files.offerTo(0, 5, "today\n");
  files.offer({line("[00:00:06] [Kestrel] kept", 6)});
  files.flush();
  EXPECT_EQ(folder.read("logs/2026-12-14.other"), "head\ntoday\n");
  EXPECT_EQ(logsOf(folder, "2026-12-14"),
            "[00:00:03] [System] \xE2\x9A\xA0\xEF\xB8\x8F 3 baris tidak tercatat di file log di "
            "titik ini\n[00:00:06] [Kestrel] kept\n");
  EXPECT_EQ(logDays(folder.path("logs")), std::vector<std::string>{"2026-12-14"});
  EXPECT_EQ(fileDays(folder.path("logs"), ".other"),
            (std::vector<std::string>{"2026-12-14", "2026-12-15"}));
  EXPECT_EQ(reports.texts.size(), 1u);
}

TEST(LogFilesTest, ATornLastLineIsCutOffBeforeWriting) {
  platform::TemporaryFolder folder;
  std::filesystem::create_directory(folder.path("logs"));
  folder.write("logs/2026-12-14.log", "[00:00:01] [Kestrel] whole\n[00:00:01] [Kestrel] tor");
  FixedWallClock clock(2);
  LogFiles files(folder.path("logs"), LogFiles::kDefaultLimit, fakeLocalTime, clock);
  Reports reports;
  files.start(reports.sink());
  files.offer({line("[00:00:02] [Kestrel] next", 2)});
  files.flush();
  EXPECT_EQ(logsOf(folder, "2026-12-14"),
            "[00:00:01] [Kestrel] whole\n[00:00:02] [Kestrel] next\n");
}

}  // namespace
