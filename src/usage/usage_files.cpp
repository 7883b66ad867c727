#include "usage/usage_files.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "bots/line_splitter.h"
#include "platform/file.h"

namespace {

constexpr size_t kReadSize = 64 * 1024;

struct BotRecords {
  std::vector<UsageSample> samples;
  std::vector<UsageEvent> events;
};

// What a file holds of the bots of `history` from after `after` up to
// `now`, counting in *later what lies beyond `now`; nothing, with the
// reason in *problem, when it cannot be read or is not all usage lines.
std::optional<std::map<std::string, BotRecords>> readUsageFile(const std::string& path,
                                                               const UsageHistory& history,
                                                               int64_t after, int64_t now,
                                                               uint64_t* later,
                                                               std::string* problem) {
  bool missing = false;
  std::unique_ptr<platform::FileReader> file = platform::FileReader::open(path, &missing);
  if (!file) {
    *problem = "tidak bisa dibuka";
    return std::nullopt;
  }
  std::map<std::string, BotRecords> records;
  uint64_t done = 0;
  size_t lineNumber = 0;
  // Lines end as a bot's do; one a spreadsheet on Windows saved again ends
  // them in a carriage return too, which the splitter removes. A line
  // longer than a usage line can be comes in pieces, which are refused.
  LineSplitter splitter;
  auto take = [&](std::string_view line) {
    if (!problem->empty()) return;
    if (++lineNumber == 1) {
      if (line != kUsageHeader) *problem = "baris pertama bukan kepala file pemakaian";
      return;
    }
    std::optional<UsageRecord> record = parseUsageLine(line);
    if (!record) {
      *problem = "baris " + std::to_string(lineNumber) + " tidak dimengerti";
      return;
    }
    const std::vector<std::string>& bots = history.bots();
    // A bot this launcher does not run has nothing to show.
    if (std::find(bots.begin(), bots.end(), record->bot) == bots.end()) return;
    int64_t t = record->sample ? int64_t{record->sample->t} : record->event->t;
    if (t > now) {
      ++*later;
      return;
    }
    if (t <= after) return;
    BotRecords& bot = records[record->bot];
    if (record->sample) bot.samples.push_back(*record->sample);
    if (record->event) bot.events.push_back(*record->event);
  };
  std::unique_ptr<char[]> buffer(new char[kReadSize]);
  for (size_t n; (n = file->read(buffer.get(), kReadSize)) > 0;) {
    done += n;
    splitter.feed(std::string_view(buffer.get(), n), take);
    if (!problem->empty()) return std::nullopt;
  }
  if (done < file->size()) {
    *problem = "tidak bisa dibaca";
    return std::nullopt;
  }
  // What the splitter still holds is a line cut short.
  return records;
}

}  // namespace

DayFileKind usageFileKind() { return {kUsageFileEnding, std::string(kUsageHeader) + "\n"}; }

std::vector<std::string> restoreUsage(
    const std::string& folder, UsageHistory& history, int64_t now,
    const std::function<platform::LocalTime(int64_t)>& localTime) {
  int64_t after = now - history.keptSeconds();
  std::string firstDay = dayName(localTime(after));
  std::string today = dayName(localTime(now));
  std::vector<std::string> problems;
  uint64_t later = 0;
  // A day at a time, oldest first: what is read is never more than a day's
  // lines beside what is kept. What lies after now, written while the clock
  // was ahead, is left out: the history would take no sample until the
  // clock had caught up with it.
  for (const std::string& day : fileDays(folder, kUsageFileEnding)) {
    if (day < firstDay) continue;
    std::string path = platform::joinPath(folder, day + kUsageFileEnding);
    if (day > today) {
      problems.push_back("\xE2\x9A\xA0\xEF\xB8\x8F " + path +
                         " dilewati: harinya setelah hari ini");
      continue;
    }
    std::string problem;
    std::optional<std::map<std::string, BotRecords>> records =
        readUsageFile(path, history, after, now, &later, &problem);
    if (!records) {
      problems.push_back("\xE2\x9A\xA0\xEF\xB8\x8F " + path + " dilewati: " + problem);
      continue;
    }
    for (auto& [bot, read] : *records) {
      history.restore(bot, read.samples, std::move(read.events), now);
    }
  }
  if (later > 0) {
    problems.push_back("\xE2\x9A\xA0\xEF\xB8\x8F " + std::to_string(later) +
                       " catatan pemakaian dilewati: waktunya setelah sekarang");
  }
  return problems;
}
