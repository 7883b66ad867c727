/*
 * Checks that lines made by the two writers come back through parseUsageLine with the values
 * given, or with those the bounds turn them into, and that malformed lines are refused. Chosen
 * samples and events, the extremes of the fields and 20000 random samples make the round trip.
 * Literal lines pin the text itself, because a change made alike in writer and reader would pass a
 * round trip unnoticed.
 */
#include "usage/usage_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <random>

namespace {

// The same for every line here. The reader takes the time from unix_time alone, so this need not
// agree with the t of a sample or event.
const platform::LocalTime kAt{2026, 12, 16, 9, 30, 0, 7 * 3600};

TEST(UsageRecordsTest, SamplesAndEventsReadBackAsWritten) {
  // The CPU figures here have at most two decimals, as many as the line keeps, so whole samples
  // can be compared for equality; 0.123 would come back as 0.12.
  UsageSample measured{1797406200, 46080, 0.75f, 12, true, true};
  // Time, memory and lines at their largest: the memory is written as 4398046510080 bytes, past 32
  // bits.
  UsageSample big{UINT32_MAX, UINT32_MAX, 1234.5f, UsageSample::kMaxLines, true, true};
  // This one and the next both leave the figures empty; only the running column tells a bot that
  // ran unmeasured from one that did not run.
  UsageSample unmeasured{1797406320, 0, 0, 3, true, false};
  UsageSample stopped{1797406380, 0, 0, 0, false, false};
  for (const UsageSample& sample : {measured, big, unmeasured, stopped}) {
    std::string line = usageSampleLine("kestrel", sample, kAt);
    ASSERT_EQ(line.back(), '\n');
    // The line feed has to go first: left on, it would be the content of the last field, and a
    // sample with a text is refused.
    std::optional<UsageRecord> record = parseUsageLine(line.substr(0, line.size() - 1));
    ASSERT_TRUE(record) << line;
    EXPECT_EQ(record->bot, "kestrel");
    EXPECT_FALSE(record->event);
    ASSERT_TRUE(record->sample) << line;
    EXPECT_EQ(*record->sample, sample) << line;
  }

  // Between them the events have a code without a signal, a signal without a code, a negative
  // code, an empty text and texts that need quoting. The text of two quotes is written as six:
  // each doubled, and one more at either end.
  std::vector<UsageEvent> events = {
      {1797406212, UsageEventKind::kStarted, {}, {}, "\xF0\x9F\x9A\x80 Kestrel STARTED (PID: 4242)"},
      {1797406213, UsageEventKind::kStopped, {}, {}, "\xF0\x9F\x9B\x91 Kestrel STOPPED"},
      {1797406214, UsageEventKind::kEnded, 1, {}, "ended, with \"quotes\", and commas"},
      {1797406215, UsageEventKind::kEnded, {}, 9, ""},
      {1797406216, UsageEventKind::kEnded, -1073741819, {}, "a Windows crash code"},
      {1797406217, UsageEventKind::kRestarted, {}, {}, "\"\""},
      {1797406218, UsageEventKind::kSilent, {}, {}, "\xE2\x8F\xB0 silent"},
      {1797406219, UsageEventKind::kSpeaks, {}, {}, "\xE2\x9C\x85 again"},
  };
  for (const UsageEvent& event : events) {
    std::string line = usageEventLine("osprey", event, kAt);
    std::optional<UsageRecord> record = parseUsageLine(line.substr(0, line.size() - 1));
    ASSERT_TRUE(record) << line;
    EXPECT_EQ(record->bot, "osprey");
    EXPECT_FALSE(record->sample);
    ASSERT_TRUE(record->event) << line;
    EXPECT_EQ(*record->event, event) << line;
  }
}

// Whatever the writer is handed, its line reads back, within the bounds:
// the extremes of every field, and random values of all of them.
TEST(UsageRecordsTest, EveryLineTheWriterMakesReadsBack) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A sample to write and the CPU figure expected back. 2e6 and infinity come back as the upper
  // bound; minus infinity, NaN and -3 as 0. Floats near a million are 0.0625 apart, so 999999.99f
  // is already 1000000 and sits on the bound.
  struct SampleCase {
    UsageSample written;
    float readPercent;
  } samples[] = {
      {{1, 1, 2e6f, 1, true, true}, static_cast<float>(kUsageMaxPercent)},
      {{1, 1, 999999.99f, 1, true, true}, 999999.99f},
      {{1, 1, inf, 1, true, true}, static_cast<float>(kUsageMaxPercent)},
      {{1, 1, -inf, 1, true, true}, 0},
      {{1, 1, nan, 1, true, true}, 0},
      {{1, 1, -3, 1, true, true}, 0},
      {{0, UINT32_MAX, 5, UsageSample::kMaxLines, true, true}, 5},
  };
  for (const SampleCase& c : samples) {
    std::string line = usageSampleLine("kestrel", c.written, kAt);
    std::optional<UsageRecord> record = parseUsageLine(line.substr(0, line.size() - 1));
    ASSERT_TRUE(record && record->sample) << line;
    // Only the CPU figure is replaced, so the other fields must return unchanged. The written
    // sample could not serve for the NaN case, as NaN equals nothing, itself included.
    UsageSample expected = c.written;
    expected.cpuPercent = c.readPercent;
    EXPECT_EQ(*record->sample, expected) << line;
  }
  // Figures of a minute it did not run in are not written.
  UsageSample notRunning{60, 4, 1, 2, false, true};
  std::string line = usageSampleLine("kestrel", notRunning, kAt);
  std::optional<UsageRecord> record = parseUsageLine(line.substr(0, line.size() - 1));
  ASSERT_TRUE(record && record->sample) << line;
  // The 4 KiB, the 1 percent and the measured flag are gone, while the line count of 2 is kept.
  EXPECT_EQ(*record->sample, (UsageSample{60, 0, 0, 2, false, false}));

  // The longest text, of four-byte characters and quotes, and an event
  // from before 1970.
  std::string text;
  // 1010 characters, ten over the limit, so the writer has to cut. Four-byte characters alternate
  // with quotes, which the writer doubles.
  for (size_t i = 0; i < kUsageTextCharacters + 10; ++i) text += i % 2 ? "\"" : "\xF0\x9F\x9A\x80";
  for (const UsageEvent& event :
       {UsageEvent{INT64_MAX, UsageEventKind::kEnded, INT_MIN, INT_MAX, text},
        UsageEvent{-5, UsageEventKind::kSpeaks, {}, {}, "\r\n\x01,\xFF"}}) {
    line = usageEventLine("osprey", event, kAt);
    record = parseUsageLine(line.substr(0, line.size() - 1));
    ASSERT_TRUE(record && record->event) << line.substr(0, 80);
    // -5 comes back as 0; INT64_MAX, the largest time the reader takes, as itself.
    EXPECT_EQ(record->event->t, std::max<int64_t>(event.t, 0));
    EXPECT_EQ(record->event->code, event.code);
    EXPECT_EQ(record->event->signal, event.signal);
  }
  // The record is still the one of the loop's last event, so the event at -5 must stay last.
  // Carriage return, line feed and control character became a space each, and the stray byte 0xFF
  // became U+FFFD; the comma survives because the field is quoted.
  EXPECT_EQ(record->event->text, "   ,\xEF\xBF\xBD");
  // A bot name the reader would refuse is not written at all.
  EXPECT_EQ(usageSampleLine("Kestrel", notRunning, kAt), "");
  // 65 letters are one too many, 64 are accepted.
  EXPECT_EQ(usageEventLine(std::string(kUsageMaxSelector + 1, 'k'), {}, kAt), "");
  EXPECT_NE(usageEventLine(std::string(kUsageMaxSelector, 'k'), {}, kAt), "");

  // A fixed seed: a failure shows again with the same values on the next run.
  std::mt19937 random(46);
  auto any32 = [&] { return static_cast<uint32_t>(random()); };
  for (int i = 0; i < 20000; ++i) {
    UsageSample sample;
    sample.t = any32();
    sample.memoryKiB = any32();
    uint32_t bits = any32();
    // Random bits rather than a random number, so that NaNs, infinities and tiny or huge values
    // can turn up too.
    std::memcpy(&sample.cpuPercent, &bits, sizeof bits);
    // kMaxLines is thirty one-bits, so as a mask it lets through just the counts the bit-field can
    // hold.
    sample.lines = any32() & UsageSample::kMaxLines;
    sample.running = random() % 2;
    sample.measured = random() % 2;
    line = usageSampleLine("kestrel", sample, kAt);
    record = parseUsageLine(line.substr(0, line.size() - 1));
    ASSERT_TRUE(record && record->sample) << line;
    // Only the lines and the time are written whatever the flags say. The CPU figure may be
    // clamped or rounded, and the figures are dropped unless the sample both ran and was measured.
    EXPECT_EQ(record->sample->lines, sample.lines);
    EXPECT_EQ(record->sample->t, sample.t);
  }
}

TEST(UsageRecordsTest, LinesAreCsvWithTheLocalTimeForPeople) {
  // 46080 KiB times 1024 is 47185920 bytes. The three commas at the end leave exit code, signal
  // and text empty.
  EXPECT_EQ(usageSampleLine("kestrel", {1797406200, 46080, 0.75f, 12, true, true}, kAt),
            "2026-12-16 09:30:00,1797406200,kestrel,sample,1,47185920,0.75,12,,,\n");
  EXPECT_EQ(usageSampleLine("kestrel", {1797406260, 0, 0, 0, false, false}, kAt),
            "2026-12-16 09:30:00,1797406260,kestrel,sample,0,,,0,,,\n");
  // The five commas after the kind enclose the four empty columns of a sample; then come code 1,
  // no signal and the quoted text.
  EXPECT_EQ(usageEventLine("kestrel", {1797406212, UsageEventKind::kEnded, 1, {}, "a, \"b\""}, kAt),
            "2026-12-16 09:30:00,1797406212,kestrel,ended,,,,,1,,\"a, \"\"b\"\"\"\n");
  // A line break in a text would make a second line of the file.
  EXPECT_EQ(usageEventLine("kestrel", {5, UsageEventKind::kSilent, {}, {}, "one\ntwo"}, kAt),
            "2026-12-16 09:30:00,5,kestrel,silent,,,,,,,one two\n");
  // Made a string so that the characters are compared and not two addresses.
  EXPECT_EQ(std::string(kUsageHeader),
            "time,unix_time,bot,kind,running,memory_bytes,cpu_percent,lines,exit_code,signal,"
            "text");
}

TEST(UsageRecordsTest, AnythingElseIsNotAUsageLine) {
  // The header has eleven fields too and fails on its time column. 1073741824 lines and the time
  // 4294967296 are each one past the largest allowed. 1e3 would be in range and is refused for its
  // notation, and the quoted "kes,trel" splits well but is no selector.
  const char* lines[] = {
      "",
      kUsageHeader,
      "2026-12-16 09:30:00,1797406200,kestrel,sample,1,47185920,0.75,12,,",      // a field short
      "2026-12-16 09:30:00,1797406200,kestrel,sample,1,47185920,0.75,12,,,,",    // one too many
      "2026-12-16 09:30:00,-5,kestrel,sample,0,,,0,,,",                          // time
      "2026-12-16 09:30:00,,kestrel,sample,0,,,0,,,",
      "2026-12-16 09:30:00,179740620x,kestrel,sample,0,,,0,,,",
      "2026-12-16 09:30:00,1797406200,,sample,0,,,0,,,",                         // no bot
      "2026-12-16 09:30:00,1797406200,Kestrel,sample,0,,,0,,,",
      "2026-12-16 09:30:00,1797406200,\"kes,trel\",sample,0,,,0,,,",
      "2026-12-16 09:30:00,1797406200,kestrel,eaten,,,,,,,",                     // kind
      "2026-12-16 09:30:00,1797406200,kestrel,Sample,0,,,0,,,",
      "2026-12-16 09:30:00,1797406200,kestrel,sample,2,,,0,,,",                  // running
      "2026-12-16 09:30:00,1797406200,kestrel,sample,1,,,-1,,,",                 // lines
      "2026-12-16 09:30:00,1797406200,kestrel,sample,1,,,1073741824,,,",
      "2026-12-16 09:30:00,4294967296,kestrel,sample,1,,,0,,,",
      "2026-12-16 09:30:00,1797406200,kestrel,sample,0,4096,0.5,0,,,",           // measured, not run
      "2026-12-16 09:30:00,1797406200,kestrel,sample,1,4096,,0,,,",              // half measured
      "2026-12-16 09:30:00,1797406200,kestrel,sample,1,4096,-0.5,0,,,",
      "2026-12-16 09:30:00,1797406200,kestrel,sample,1,4096,1e3,0,,,",
      "2026-12-16 09:30:00,1797406200,kestrel,sample,1,4096,nan,0,,,",
      "2026-12-16 09:30:00,1797406200,kestrel,sample,1,4096,1000000.5,0,,,",
      "2026-12-16 09:30:00,1797406200,kestrel,sample,1,4096,0.5,0,,,text",       // a sample's text
      "2026-12-16 09:30:00,1797406200,kestrel,ended,1,,,,,,x",                   // an event's figure
      "2026-12-16 09:30:00,1797406200,kestrel,ended,,,,,one,,x",                 // code
      "2026-12-16 09:30:00,1797406200,kestrel,ended,,,,,,9x,x",                  // signal
      "2026-12-16 09:30:00,1797406200,kestrel,stopped,,,,,,,\"open",             // quotes
      "2026-12-16 09:30:00,1797406200,kestrel,stopped,,,,,,,\"a\"b",
      "2026-12-16 09:30:00,1797406200,kestrel,stopped,,,,,,,a\"b",
  };
  for (const char* line : lines) EXPECT_FALSE(parseUsageLine(line)) << line;
}

TEST(UsageRecordsTest, EventKindsByName) {
  // Listed by hand: a new kind is tested only once it is added here.
  for (auto kind : {UsageEventKind::kStarted, UsageEventKind::kStopped, UsageEventKind::kEnded,
                    UsageEventKind::kRestarted, UsageEventKind::kSilent,
                    UsageEventKind::kSpeaks}) {
    EXPECT_EQ(usageEventKind(usageEventName(kind)), kind) << usageEventName(kind);
  }
  // The loop above would pass even with the names in another order than the enum. Checking the
  // last kind against its word shows a name added or left out before it.
  EXPECT_EQ(std::string(usageEventName(UsageEventKind::kSpeaks)), "speaks");
  // The kind column of a sample must not also name an event, or the reader could not tell the two
  // apart.
  EXPECT_FALSE(usageEventKind("sample"));
  EXPECT_FALSE(usageEventKind("Started"));
}

}  // namespace
