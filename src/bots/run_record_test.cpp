/*
 * Checks the record's text in both directions, then the file that holds it. The text tests lean on
 * kBoth, a record spelled out by hand, so a mistake made alike in writing and reading would still
 * show; many of the refused texts are kBoth with one piece changed. The file tests work in a
 * temporary folder and give RunRecord a pause that does not sleep, which also lets a test change
 * the file between two tries.
 */
#include "bots/run_record.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/system.h"
#include "platform/temporary_folder.h"

namespace {

// Has neither a boot id nor a keeper, so its section holds just the five required fields.
const RecordedRun kKestrel{"kestrel", 4242, 1234567, 1765432100, "/usr/bin/python3", "kestrel.py"};
// The start time is the largest 64-bit number and the path holds a percent sign, so comparing this
// run also tests the top of the range and the escaping.
const RecordedRun kOsprey{"osprey", 77, 18446744073709551615u, 1765432199,
                          "C:\\Bots 100%\\.venv\\Scripts\\python.exe", "telegram_osprey.py"};

// Must differ from kKestrel in the boot id alone: the case "a boot id" adds that one line to kBoth
// and expects this run.
const RecordedRun kKestrelOfABoot{"kestrel",   4242,         1234567, 1765432100,
                                  "/usr/bin/python3", "kestrel.py", "5e1f-77"};

// The fields stand in the order formatRunRecord writes them. A change to that order or to the
// heading has to be made here too.
const char kBoth[] =
    "; Kestrel Launcher: the bots it runs from this folder\n"
    "[kestrel]\npid=4242\nstart_time=1234567\nstarted_at=1765432100\n"
    "interpreter=/usr/bin/python3\nscript=kestrel.py\n"
    "[osprey]\npid=77\nstart_time=18446744073709551615\nstarted_at=1765432199\n"
    "interpreter=C:\\Bots 100%25\\.venv\\Scripts\\python.exe\nscript=telegram_osprey.py\n"
    "end\n";

TEST(RunRecordTest, WritesEachRunAndItsEnd) {
  EXPECT_EQ(formatRunRecord({kKestrel, kOsprey}), kBoth);
  // RunRecord itself puts no such text in its file, since it removes the file when no run is left.
  EXPECT_EQ(formatRunRecord({}), "; Kestrel Launcher: the bots it runs from this folder\nend\n");
  // The boot only where the system names one.
  std::string text = formatRunRecord({kKestrelOfABoot});
  // The piece searched for runs from the script line to the end line, so it also shows that no
  // keeper line was written.
  EXPECT_NE(text.find("\nscript=kestrel.py\nboot_id=5e1f-77\nend\n"), std::string::npos) << text;
  EXPECT_EQ(parseRunRecord(text), std::vector<RecordedRun>{kKestrelOfABoot});
  // Its keeper only for a run that one keeps.
  RecordedRun kept = kKestrelOfABoot;
  kept.keeper = "9f86d081";
  text = formatRunRecord({kept});
  EXPECT_NE(text.find("\nboot_id=5e1f-77\nkeeper=9f86d081\nend\n"), std::string::npos) << text;
  EXPECT_EQ(parseRunRecord(text), std::vector<RecordedRun>{kept});
}

TEST(RunRecordTest, ReadsOnlyAWholeRecord) {
  using Runs = std::vector<RecordedRun>;
  std::string both = kBoth;
  // Changes the first match only. `from` must occur in kBoth: otherwise find gives npos and
  // replace throws.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string text = both;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // The cuts count back from the closing "end" and its line feed, four bytes in all: taking 4
  // removes the line, 2 leaves "en", and 1 leaves "end" without its line feed.
  struct Case {
    const char* name;
    std::string text;
    // A refused text gives nothing, while a whole record without runs gives an empty list; the
    // case "none" depends on the difference.
    std::optional<Runs> expected;
  } cases[] = {
      {"both", both, Runs{kKestrel, kOsprey}},
      {"none", "end\n", Runs{}},
      {"comments anywhere", "; a\n[kestrel]\n; b\n" + both.substr(both.find("pid=4242")),
       Runs{kKestrel, kOsprey}},
      {"fields in any order",
       "[kestrel]\nscript=kestrel.py\ninterpreter=/usr/bin/python3\nstarted_at=1765432100\n"
       "start_time=1234567\npid=4242\nend\n",
       Runs{kKestrel}},
      {"empty file", "", std::nullopt},
      {"cut before the end line", both.substr(0, both.size() - 4), std::nullopt},
      {"cut inside the end line", both.substr(0, both.size() - 2), std::nullopt},
      {"end line without its line feed", both.substr(0, both.size() - 1), std::nullopt},
      {"cut inside a value", both.substr(0, both.find("kestrel.py") + 4), std::nullopt},
      {"a line after the end", both + "[osprey]\n", std::nullopt},
      {"a field missing", with("started_at=1765432100\n", ""), std::nullopt},
      {"a field twice", with("pid=4242\n", "pid=4242\npid=4242\n"), std::nullopt},
      {"an unknown field", with("pid=4242\n", "pid=4242\nuser=me\n"), std::nullopt},
      {"a bot twice", with("[osprey]", "[kestrel]"), std::nullopt},
      {"a field outside a section", "pid=1\nend\n", std::nullopt},
      {"an empty section name", with("[osprey]", "[]"), std::nullopt},
      {"a blank line", with("[osprey]", "\n[osprey]"), std::nullopt},
      {"CRLF", with("pid=4242\n", "pid=4242\r\n"), std::nullopt},
      {"pid zero", with("pid=4242", "pid=0"), std::nullopt},
      {"pid negative", with("pid=4242", "pid=-5"), std::nullopt},
      {"pid not a number", with("pid=4242", "pid=42x"), std::nullopt},
      {"pid beyond int", with("pid=4242", "pid=99999999999"), std::nullopt},
      {"start time empty", with("start_time=1234567", "start_time="), std::nullopt},
      {"start time beyond 64 bits", with("start_time=1234567", "start_time=18446744073709551616"),
       std::nullopt},
      {"blank before a number", with("pid=4242", "pid= 4242"), std::nullopt},
      {"a start before 1970", with("started_at=1765432100", "started_at=-1"), std::nullopt},
      {"no script", with("script=kestrel.py", "script="), std::nullopt},
      {"a broken escape", with("100%25", "100%2"), std::nullopt},
      {"an escape that is not hex", with("100%25", "100%zz"), std::nullopt},
      {"a boot id", with("script=kestrel.py\n", "script=kestrel.py\nboot_id=5e1f-77\n"),
       Runs{kKestrelOfABoot, kOsprey}},
      {"a boot id twice",
       with("script=kestrel.py\n", "script=kestrel.py\nboot_id=5e1f-77\nboot_id=5e1f-77\n"),
       std::nullopt},
      {"an empty boot id", with("script=kestrel.py\n", "script=kestrel.py\nboot_id=\n"),
       std::nullopt},
      {"a keeper twice",
       with("script=kestrel.py\n", "script=kestrel.py\nkeeper=ab\nkeeper=ab\n"),
       std::nullopt},
      {"an empty keeper", with("script=kestrel.py\n", "script=kestrel.py\nkeeper=\n"),
       std::nullopt},
  };
  // The CRLF case is refused because the carriage return stays in the pid's value, where it is no
  // digit. The blank line is refused because it is neither a comment, a heading nor a field.
  for (const Case& c : cases) EXPECT_EQ(parseRunRecord(c.text), c.expected) << c.name;
}

TEST(RunRecordTest, ValuesWithLineBreaksComeBackWhole) {
  RecordedRun odd = kKestrel;
  // Holds a real line feed, a real carriage return and the plain text "%0A", which must come back
  // as three characters and not as a line feed.
  odd.interpreter = "/home/me/bots\nand\r more %0A/bin/python";
  std::string text = formatRunRecord({odd});
  // A line feed written as it is would split the interpreter's line, and the rest of the path
  // would be read as a line of its own.
  EXPECT_EQ(text.find("bots\n"), std::string::npos) << text;
  EXPECT_EQ(parseRunRecord(text), std::vector<RecordedRun>{odd});
}

TEST(RunRecordTest, EveryChangeRewritesTheFileAndNoRunsLeaveNone) {
  platform::TemporaryFolder folder;
  // The pause can do nothing, as no read in this test meets a file that is there but unreadable.
  RunRecord record(folder.path(kRunRecordFile), [] {});
  std::string error;
  EXPECT_TRUE(record.read().runs.empty());
  ASSERT_TRUE(record.set(kKestrel, &error)) << error;
  ASSERT_TRUE(record.set(kOsprey, &error)) << error;
  // Equal to the byte, which also fixes the order: runs are written in the order in which their
  // bots were first set.
  EXPECT_EQ(folder.read(kRunRecordFile), kBoth);
  RecordedRun again = kKestrel;
  // The same selector with another pid must replace the run where it stands, so kestrel stays
  // ahead of osprey below.
  again.pid = 5000;
  ASSERT_TRUE(record.set(again, &error)) << error;
  EXPECT_EQ(record.read().runs, (std::vector<RecordedRun>{again, kOsprey}));

  // Written beside and renamed over: a reader of the old file, or a writer
  // killed halfway, never sees a record in part.
  std::filesystem::path path = folder.path(kRunRecordFile), old = folder.path("old");
  // Both names lead to the same file. Writing into that file would show under "old" as well, while
  // renaming a new one over `path` leaves "old" with the former text.
  std::filesystem::create_hard_link(path, old);
  std::string before = folder.read("old");
  ASSERT_TRUE(record.clear("kestrel", &error)) << error;
  EXPECT_EQ(folder.read("old"), before);
  EXPECT_EQ(record.read().runs, std::vector<RecordedRun>{kOsprey});

  ASSERT_TRUE(record.clear("osprey", &error)) << error;
  EXPECT_EQ(platform::fileStatus(folder.path(kRunRecordFile)), platform::FileStatus::kMissing);
  // There is neither a run nor a file left to remove, and that still counts as success.
  EXPECT_TRUE(record.clear("osprey", &error));
  EXPECT_EQ(platform::fileStatus(folder.path(kRunRecordFile)), platform::FileStatus::kMissing);
}

TEST(RunRecordTest, AFileThatCannotBeReadIsTriedAgainAndNeverTakenForNoRecord) {
  platform::TemporaryFolder folder;
  std::string path = folder.path(kRunRecordFile);
  // The last case that succeeds has its file after pause 9 (kReadTries - 1), just before the tenth
  // and final try.
  struct Case {
    const char* name;
    int readableAfter;  // pauses; 0 for never
    size_t runs;
  } cases[] = {
      {"readable at the second try", 1, 2},
      {"readable at the last try", RunRecord::kReadTries - 1, 2},
      {"never readable", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder where the file should be stands for a file Windows will not
    // open while another program holds it: there, but unreadable.
    std::filesystem::create_directory(std::filesystem::u8path(path));
    int pauses = 0;
    RunRecord record(path, [&] {
      // The count is at least 1 here, so a readableAfter of 0 never matches and the folder stays.
      // At the chosen pause the real file takes the folder's place, and the next try reads it.
      if (++pauses != c.readableAfter) return;
      std::filesystem::remove(std::filesystem::u8path(path));
      folder.write(kRunRecordFile, kBoth);
    });
    RunRecord::Contents contents = record.read();
    EXPECT_EQ(contents.runs.size(), c.runs);
    if (c.readableAfter > 0) {
      EXPECT_EQ(pauses, c.readableAfter);
      // The tries before the good one failed with a reason, which must not outlive the success.
      EXPECT_EQ(contents.unreadable, "");
      // Clears the path, so that the next case can create its folder there.
      std::filesystem::remove(std::filesystem::u8path(path));
    } else {
      // No pause follows the last try. The folder is left in place here and removed after the
      // loop.
      EXPECT_EQ(pauses, RunRecord::kReadTries - 1);
      EXPECT_NE(contents.unreadable.find(kRunRecordFile), std::string::npos)
          << contents.unreadable;
    }
  }
  // No file at all is no record, at once.
  std::filesystem::remove(std::filesystem::u8path(path));
  int pauses = 0;
  RunRecord missing(path, [&] { ++pauses; });
  RunRecord::Contents contents = missing.read();
  EXPECT_TRUE(contents.runs.empty());
  EXPECT_EQ(contents.unreadable, "");
  // The missing file was settled by the first try, without waiting.
  EXPECT_EQ(pauses, 0);
}

TEST(RunRecordTest, WriteDropsWhatWasNotSetAndFailuresAreSaid) {
  platform::TemporaryFolder folder;
  folder.write(kRunRecordFile, kBoth);
  RunRecord record(folder.path(kRunRecordFile), [] {});
  // Reading hands the runs to the caller but does not take them into the record, which still holds
  // none.
  EXPECT_EQ(record.read().runs, (std::vector<RecordedRun>{kKestrel, kOsprey}));
  std::string error;
  // With nothing set, writing means removing the file, and both runs go with it.
  ASSERT_TRUE(record.write(&error)) << error;
  EXPECT_EQ(platform::fileStatus(folder.path(kRunRecordFile)), platform::FileStatus::kMissing);

  // A folder where the file should be cannot be replaced.
  std::filesystem::create_directory(folder.path(kRunRecordFile));
  // A run has to be set for the failure to show: with none held, writeLocked would return true
  // whatever became of the path.
  EXPECT_FALSE(record.set(kKestrel, &error));
  EXPECT_NE(error.find(kRunRecordFile), std::string::npos) << error;
}

}  // namespace
