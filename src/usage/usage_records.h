// What the usage history holds of a bot, and the usage files' lines.
//
// A sample sums up one minute of a bot: whether it ran, its memory and CPU
// as measured at the minute's end, and the lines it printed in the minute.
// An event is a moment of a run (started, stopped, ...) with the System
// line that reported it.
//
// The files are CSV that a spreadsheet opens: a header line, then one line
// per sample or event, "time,unix_time,bot,kind,running,memory_bytes,
// cpu_percent,lines,exit_code,signal,text". "time" is the local time for
// people; "unix_time", the seconds since the epoch, is what is read back.
// A sample's kind is "sample" and it leaves the last three fields empty; an
// event leaves running, memory, CPU and lines empty.
#ifndef KESTREL_USAGE_USAGE_RECORDS_H_
#define KESTREL_USAGE_USAGE_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system.h"

// Sixteen bytes: a week of minutes of both bots stays in memory.
struct UsageSample {
  // Far more than an output pump reads in a minute.
  static constexpr uint32_t kMaxLines = (uint32_t{1} << 30) - 1;

  uint32_t t = 0;            // seconds since the epoch (up to 2106): the minute's end
  uint32_t memoryKiB = 0;    // when measured; memory comes in whole pages
  float cpuPercent = 0;      // when measured: of one core, over the minute
  uint32_t lines : 30 = 0;   // up to kMaxLines
  uint32_t running : 1 = 0;  // the bot ran at some time in the minute
  uint32_t measured : 1 = 0; // memoryKiB and cpuPercent hold its figures

  bool operator==(const UsageSample&) const = default;
};
static_assert(sizeof(UsageSample) == 16);

enum class UsageEventKind { kStarted, kStopped, kEnded, kRestarted, kSilent, kSpeaks };

// "started", "stopped", "ended", "restarted", "silent", "speaks".
const char* usageEventName(UsageEventKind kind);
std::optional<UsageEventKind> usageEventKind(std::string_view name);

struct UsageEvent {
  int64_t t = 0;  // seconds since the epoch
  UsageEventKind kind = UsageEventKind::kStarted;
  // kEnded: the exit status, or the signal that ended the run, when known.
  std::optional<int> code;
  std::optional<int> signal;
  std::string text;

  bool operator==(const UsageEvent&) const = default;
};

// One line of a usage file, read: the bot's selector (a word of lower-case
// letters, digits and underscores) and either a sample or an event.
struct UsageRecord {
  std::string bot;
  std::optional<UsageSample> sample;
  std::optional<UsageEvent> event;
};

// The bounds of a usage line, which its writer keeps every line within and
// its reader holds every line to, so that whatever is written reads back.
// A CPU figure, as a share of one core: ten thousand cores busy is more
// than any sample can hold, and more is written as this.
inline constexpr double kUsageMaxPercent = 1e6;
// An event's text, in characters: longer than any line the launcher says
// about a bot; more is cut.
inline constexpr size_t kUsageTextCharacters = 1000;
// A bot's selector, in bytes.
inline constexpr size_t kUsageMaxSelector = 64;
// A whole line, in bytes, without its line feed: more than the longest the
// writer makes, an event's text of four-byte characters, each a quote
// doubled.
inline constexpr size_t kUsageMaxLine = 16 * 1024;
static_assert(kUsageMaxLine > 200 + kUsageMaxSelector + 8 * kUsageTextCharacters + 2);

// The first line of every usage file, without its line feed.
extern const char kUsageHeader[];

// The line of a sample or event of `bot`, with its line feed; `at` is the
// local time of its t. A figure beyond the bounds is written as the bound
// (a CPU figure past kUsageMaxPercent, an event before 1970 at 1970), a
// sample's figures only when it ran, and for a bot that is not a selector
// nothing at all.
std::string usageSampleLine(std::string_view bot, const UsageSample& sample,
                            const platform::LocalTime& at);
std::string usageEventLine(std::string_view bot, const UsageEvent& event,
                           const platform::LocalTime& at);

// A line of a usage file without its line feed; nothing when it is not one
// that the two above write.
std::optional<UsageRecord> parseUsageLine(std::string_view line);

#endif  // KESTREL_USAGE_USAGE_RECORDS_H_
