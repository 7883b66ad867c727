#include "history/log_files.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <numeric>

#include "core/time_format.h"
#include "core/whole_number.h"

std::string dayName(const platform::LocalTime& t) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year, t.month, t.day);
  return text;
}

bool isLogFileName(std::string_view name, std::string* day) {
  static constexpr std::string_view kShape = "0000-00-00.log";
  if (name.size() != kShape.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    bool digit = std::isdigit(static_cast<unsigned char>(name[i])) != 0;
    if (kShape[i] == '0' ? !digit : name[i] != kShape[i]) return false;
  }
  *day = std::string(name.substr(0, 10));
  return true;
}

bool listLogFiles(const std::string& folder, std::map<std::string, uint64_t>* sizes) {
  std::vector<platform::FolderEntry> files;
  std::string ignored, day;
  if (!platform::listFiles(folder, &files, &ignored)) return false;
  sizes->clear();
  for (const platform::FolderEntry& file : files) {
    if (isLogFileName(file.name, &day)) (*sizes)[day] = file.size;
  }
  return true;
}

std::vector<std::string> logDays(const std::string& folder) {
  std::map<std::string, uint64_t> sizes;
  std::vector<std::string> days;
  listLogFiles(folder, &sizes);
  for (const auto& entry : sizes) days.push_back(entry.first);
  return days;
}

std::optional<uint64_t> parseLogLimit(std::string_view text) {
  if (text.empty()) return LogFiles::kDefaultLimit;
  std::optional<uint64_t> mib = parseWholeNumber(text, 1000000);
  if (!mib) return std::nullopt;
  return *mib << 20;
}

namespace {

// Room kept free under the limit for the line that says a day's file is
// full, so that it always fits.
constexpr uint64_t kCapNoteRoom = 256;

}  // namespace

LogFiles::LogFiles(std::string folder, uint64_t limit,
                   std::function<platform::LocalTime(int64_t)> localTime,
                   std::function<int64_t()> now)
    : folder_(std::move(folder)),
      limit_(limit),
      localTime_(std::move(localTime)),
      now_(std::move(now)) {}

LogFiles::~LogFiles() {
  {
    platform::MutexLock lock(mu_);
    stopping_ = true;
    changed_.notifyAll();
  }
  if (writer_.joinable()) writer_.join();
}

void LogFiles::offer(const std::vector<LogLine>& lines) {
  platform::MutexLock lock(mu_);
  bool wasEmpty = queue_.runs.empty() && dropped_ == 0;
  for (const LogLine& line : lines) {
    // Once a line is counted, so is every line after it until the writer
    // has taken the queue: the missing ones then stand together, at one
    // point of the file, where the file says so.
    if (dropped_ > 0 || queue_.text.size() + line->text.size() + 1 > kQueueBytes) {
      ++dropped_;
      continue;
    }
    queue_.text.append(line->text).push_back('\n');
    if (queue_.runs.empty() || queue_.runs.back().second != line->second) {
      queue_.runs.push_back({line->second, 0, 0});
    }
    queue_.runs.back().end = queue_.text.size();
    ++queue_.runs.back().lines;
  }
  if (wasEmpty || queue_.text.size() >= kWakeBytes || dropped_ > 0) changed_.notifyAll();
}

void LogFiles::start(std::function<void(const std::string&)> report) {
  report_ = std::move(report);
  writer_ = std::thread([this] { run(); });
}

void LogFiles::flush() {
  platform::MutexLock lock(mu_);
  ++flushing_;
  changed_.notifyAll();
  while (!queue_.runs.empty() || dropped_ > 0 || writing_) changed_.wait(mu_);
  --flushing_;
}

void LogFiles::run() {
  // The writer and the queue swap buffers, so that they are allocated once.
  Lines taken;
  for (;;) {
    taken.text.clear();
    taken.runs.clear();
    uint64_t dropped;
    {
      platform::MutexLock lock(mu_);
      writing_ = false;
      changed_.notifyAll();
      while (queue_.runs.empty() && dropped_ == 0 && !stopping_) changed_.wait(mu_);
      if (queue_.runs.empty() && dropped_ == 0) return;
      auto deadline = std::chrono::steady_clock::now() + kGatherTime;
      while (!stopping_ && flushing_ == 0 && dropped_ == 0 && queue_.text.size() < kWakeBytes &&
             std::chrono::steady_clock::now() < deadline) {
        changed_.waitUntil(mu_, deadline);
      }
      std::swap(taken, queue_);
      dropped = dropped_;
      dropped_ = 0;
      writing_ = true;
    }
    write(taken, dropped);
  }
}

std::string LogFiles::dayOf(int64_t second) {
  if (second != lastSecond_) {
    lastSecond_ = second;
    lastDay_ = dayName(localTime_(second));
  }
  return lastDay_;
}

std::string LogFiles::writerLine(const std::string& text) {
  return formatLogLine(timeOfDay(localTime_(now_())), "System", text) + "\n";
}

void LogFiles::write(const Lines& batch, uint64_t droppedAfter) {
  std::string_view text = batch.text;
  size_t start = 0;
  for (size_t i = 0; i < batch.runs.size();) {
    // The runs of one day go to its file together.
    std::string day = dayOf(batch.runs[i].second);
    uint64_t lines = 0;
    size_t end = i;
    for (; end < batch.runs.size() && dayOf(batch.runs[end].second) == day; ++end) {
      lines += batch.runs[end].lines;
    }
    size_t stop = batch.runs[end - 1].end;
    bool written;
    if (missing_ > 0) {
      written = appendToDay(day, missingNote() + std::string(text.substr(start, stop - start)));
    } else {
      written = appendToDay(day, text.substr(start, stop - start));
    }
    if (written) {
      missing_ = 0;
    } else {
      missing_ += lines;
    }
    start = stop;
    i = end;
  }
  if (droppedAfter > 0) {
    // Caught up: the file says, where they are missing, how many lines the
    // queue could not take.
    missing_ += droppedAfter;
    if (appendToDay(dayOf(now_()), missingNote())) missing_ = 0;
  }
}

std::string LogFiles::missingNote() {
  return writerLine("\xE2\x9A\xA0\xEF\xB8\x8F " + std::to_string(missing_) +
                    " baris tidak tercatat di file log di titik ini");
}

bool LogFiles::appendToDay(const std::string& day, std::string_view text) {
  // The file already says that the rest of its day is not kept.
  if (day == cappedDay_) return true;
  if (!openDay(day)) return false;
  makeRoom(day, text.size() + kCapNoteRoom);
  uint64_t total = totalSize();
  std::string capped;
  if (total + text.size() + kCapNoteRoom > limit_) {
    // This day alone fills the limit: the whole lines that fit, then a line
    // that says the rest of the day is not kept.
    uint64_t room = limit_ > total + kCapNoteRoom ? limit_ - total - kCapNoteRoom : 0;
    size_t keep = 0;
    if (room > 0) {
      size_t lastFeed = text.rfind('\n', static_cast<size_t>(room) - 1);
      keep = lastFeed == std::string_view::npos ? 0 : lastFeed + 1;
    }
    capped = std::string(text.substr(0, keep)) +
             writerLine("\xE2\x9A\xA0\xEF\xB8\x8F File log hari ini mencapai batas " +
                        std::to_string(limit_ >> 20) +
                        " MiB: baris berikutnya hari ini tidak disimpan");
    text = capped;
    cappedDay_ = day;
  }
  std::string error;
  if (!file_->append(text, &error)) {
    daySizes_[day] = file_->size();
    failed(platform::joinPath(folder_, day + ".log") + ": " + error);
    // The file may end in part of a line now; the next open cuts it off.
    file_.reset();
    openDay_.clear();
    return false;
  }
  daySizes_[day] = file_->size();
  failing_ = false;
  return true;
}

bool LogFiles::openDay(const std::string& day) {
  if (file_ && openDay_ == day) return true;
  file_.reset();
  openDay_.clear();
  std::string error;
  if (!platform::makeFolder(folder_, &error)) {
    failed(error);
    return false;
  }
  if (!scanned_) rescan();
  file_ = platform::AppendFile::open(platform::joinPath(folder_, day + ".log"), &error);
  if (!file_) {
    failed(error);
    return false;
  }
  openDay_ = day;
  daySizes_[day] = file_->size();
  return true;
}

void LogFiles::rescan() {
  if (!listLogFiles(folder_, &daySizes_)) return;
  if (file_) daySizes_[openDay_] = file_->size();
  scanned_ = true;
}

uint64_t LogFiles::totalSize() const {
  return std::accumulate(daySizes_.begin(), daySizes_.end(), uint64_t{0},
                         [](uint64_t sum, const auto& entry) { return sum + entry.second; });
}

void LogFiles::makeRoom(const std::string& day, uint64_t needed) {
  if (totalSize() + needed <= limit_) return;
  // The user may have removed or emptied files meanwhile.
  rescan();
  while (totalSize() + needed > limit_) {
    auto oldest = std::find_if(daySizes_.begin(), daySizes_.end(),
                               [&](const auto& entry) { return entry.first != day; });
    if (oldest == daySizes_.end()) return;
    std::string error;
    if (!platform::removeFile(platform::joinPath(folder_, oldest->first + ".log"), &error)) {
      failed(error);
      return;
    }
    daySizes_.erase(oldest);
  }
}

void LogFiles::failed(const std::string& what) {
  if (failing_) return;
  failing_ = true;
  if (report_) report_("\xE2\x9D\x8C Gagal menulis file log: " + what);
}
