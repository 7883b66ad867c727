#include "usage/usage_files.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/file.h"

namespace {

constexpr size_t kReadSize = 64 * 1024;
// Far longer than any line the launcher writes.
constexpr size_t kMaxLine = 16 * 1024;

struct BotRecords {
  std::vector<UsageSample> samples;
  std::vector<UsageEvent> events;
};

// What a file holds of the bots of `history` newer than `after`; nothing,
// with the reason in *problem, when it cannot be read or is not all usage
// lines.
std::optional<std::map<std::string, BotRecords>> readUsageFile(const std::string& path,
                                                               const UsageHistory& history,
                                                               int64_t after,
                                                               std::string* problem) {
  bool missing = false;
  std::unique_ptr<platform::FileReader> file = platform::FileReader::open(path, &missing);
  if (!file) {
    *problem = "tidak bisa dibuka";
    return std::nullopt;
  }
  std::map<std::string, BotRecords> records;
  std::string pending;
  uint64_t done = 0;
  size_t lineNumber = 0;
  std::unique_ptr<char[]> buffer(new char[kReadSize]);
  for (size_t n; (n = file->read(buffer.get(), kReadSize)) > 0;) {
    done += n;
    pending.append(buffer.get(), n);
    size_t start = 0;
    for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string_view line(pending.data() + start, end - start);
      // A file saved again by a spreadsheet on Windows ends its lines so.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (++lineNumber == 1) {
        if (line == kUsageHeader) continue;
        *problem = "baris pertama bukan kepala file pemakaian";
        return std::nullopt;
      }
      std::optional<UsageRecord> record = parseUsageLine(line);
      if (!record) {
        *problem = "baris " + std::to_string(lineNumber) + " tidak dimengerti";
        return std::nullopt;
      }
      const std::vector<std::string>& bots = history.bots();
      // A bot this launcher does not run has nothing to show.
      if (std::find(bots.begin(), bots.end(), record->bot) == bots.end()) continue;
      BotRecords& bot = records[record->bot];
      if (record->sample && record->sample->t > after) bot.samples.push_back(*record->sample);
      if (record->event && record->event->t > after) bot.events.push_back(*record->event);
    }
    pending.erase(0, start);
    if (pending.size() > kMaxLine) {
      *problem = "baris " + std::to_string(lineNumber + 1) + " tidak dimengerti";
      return std::nullopt;
    }
  }
  if (done < file->size()) {
    *problem = "tidak bisa dibaca";
    return std::nullopt;
  }
  // What is left in `pending` is a line cut short.
  return records;
}

}  // namespace

DayFileKind usageFileKind() { return {kUsageFileEnding, std::string(kUsageHeader) + "\n"}; }

std::vector<std::string> restoreUsage(
    const std::string& folder, UsageHistory& history, int64_t now,
    const std::function<platform::LocalTime(int64_t)>& localTime) {
  int64_t after = now - history.keptSeconds();
  std::string firstDay = dayName(localTime(after));
  std::vector<std::string> problems;
  // A day at a time, oldest first: what is read is never more than a day's
  // lines beside what is kept.
  for (const std::string& day : fileDays(folder, kUsageFileEnding)) {
    if (day < firstDay) continue;
    std::string path = platform::joinPath(folder, day + kUsageFileEnding);
    std::string problem;
    std::optional<std::map<std::string, BotRecords>> records =
        readUsageFile(path, history, after, &problem);
    if (!records) {
      problems.push_back("\xE2\x9A\xA0\xEF\xB8\x8F " + path + " dilewati: " + problem);
      continue;
    }
    for (auto& [bot, read] : *records) {
      history.restore(bot, read.samples, std::move(read.events), now);
    }
  }
  return problems;
}
