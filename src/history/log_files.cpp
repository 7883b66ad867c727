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

bool isDayFileName(std::string_view name, std::string_view ending, std::string* day) {
  static constexpr std::string_view kShape = "0000-00-00";
  if (name.size() != kShape.size() + ending.size() || name.substr(kShape.size()) != ending) {
    return false;
  }
  for (size_t i = 0; i < kShape.size(); ++i) {
    bool digit = std::isdigit(static_cast<unsigned char>(name[i])) != 0;
    if (kShape[i] == '0' ? !digit : name[i] != kShape[i]) return false;
  }
  *day = std::string(name.substr(0, kShape.size()));
  return true;
}

bool isLogFileName(std::string_view name, std::string* day) {
  return isDayFileName(name, kLogFileEnding, day);
}

namespace {

// The files of `kinds` in `folder`: by day, each kind's size. Returns false,
// leaving *sizes as it was, when the folder cannot be read.
bool listDayFiles(const std::string& folder, const std::vector<DayFileKind>& kinds,
                  std::map<std::string, std::vector<uint64_t>>* sizes) {
  std::vector<platform::FolderEntry> files;
  std::string ignored, day;
  if (!platform::listFiles(folder, &files, &ignored)) return false;
  sizes->clear();
  for (const platform::FolderEntry& file : files) {
    for (size_t kind = 0; kind < kinds.size(); ++kind) {
      if (!isDayFileName(file.name, kinds[kind].ending, &day)) continue;
      std::vector<uint64_t>& daySizes = (*sizes)[day];
      daySizes.resize(kinds.size());
      daySizes[kind] = file.size;
    }
  }
  return true;
}

}  // namespace

std::vector<std::string> fileDays(const std::string& folder, std::string_view ending) {
  std::map<std::string, std::vector<uint64_t>> sizes;
  std::vector<std::string> days;
  listDayFiles(folder, {{std::string(ending), ""}}, &sizes);
  for (const auto& entry : sizes) days.push_back(entry.first);
  return days;
}

std::vector<std::string> logDays(const std::string& folder) {
  return fileDays(folder, kLogFileEnding);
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
                   Clock& clock, std::vector<DayFileKind> others)
    : folder_(std::move(folder)),
      limit_(limit),
      localTime_(std::move(localTime)),
      clock_(clock),
      kinds_([&others] {
        std::vector<DayFileKind> kinds{{kLogFileEnding, ""}};
        kinds.insert(kinds.end(), others.begin(), others.end());
        return kinds;
      }()),
      open_(kinds_.size()),
      failing_(kinds_.size(), false),
      failedAt_(kinds_.size()) {}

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
    if (queue_.runs.empty() || queue_.runs.back().second != line->second ||
        queue_.runs.back().kind != kLogKind) {
      queue_.runs.push_back({line->second, 0, 0, kLogKind});
    }
    queue_.runs.back().end = queue_.text.size();
    ++queue_.runs.back().lines;
  }
  if (wasEmpty || queue_.text.size() >= kWakeBytes || dropped_ > 0) changed_.notifyAll();
}

void LogFiles::offerTo(size_t other, int64_t second, std::string_view lines) {
  platform::MutexLock lock(mu_);
  if (queue_.text.size() + lines.size() > kQueueBytes) return;
  bool wasEmpty = queue_.runs.empty() && dropped_ == 0;
  queue_.text.append(lines);
  queue_.runs.push_back({second, queue_.text.size(), 0, other + 1});
  if (wasEmpty) changed_.notifyAll();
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
      auto deadline = clock_.now() + kGatherTime;
      while (!stopping_ && flushing_ == 0 && dropped_ == 0 && queue_.text.size() < kWakeBytes &&
             clock_.now() < deadline) {
        clock_.waitUntil(changed_, mu_, deadline);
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
  return formatLogLine(timeOfDay(localTime_(clock_.secondsNow())), "System", text) + "\n";
}

void LogFiles::write(const Lines& batch, uint64_t droppedAfter) {
  std::string_view text = batch.text;
  size_t start = 0;
  for (size_t i = 0; i < batch.runs.size();) {
    // The runs of one day and kind go to its file together.
    size_t kind = batch.runs[i].kind;
    std::string day = dayOf(batch.runs[i].second);
    uint64_t lines = 0;
    size_t end = i;
    for (; end < batch.runs.size() && batch.runs[end].kind == kind &&
           dayOf(batch.runs[end].second) == day;
         ++end) {
      lines += batch.runs[end].lines;
    }
    size_t stop = batch.runs[end - 1].end;
    std::string_view part = text.substr(start, stop - start);
    start = stop;
    i = end;
    if (kind != kLogKind) {
      // What cannot be written is gone: the other files hold their own
      // lines alone, never a note of what is missing.
      appendToDay(day, kind, part);
      continue;
    }
    bool written;
    if (missing_ > 0) {
      written = appendToDay(day, kind, missingNote() + std::string(part));
    } else {
      written = appendToDay(day, kind, part);
    }
    if (written) {
      missing_ = 0;
    } else {
      missing_ += lines;
    }
  }
  if (droppedAfter > 0) {
    // Caught up: the file says, where they are missing, how many lines the
    // queue could not take.
    missing_ += droppedAfter;
    if (appendToDay(dayOf(clock_.secondsNow()), kLogKind, missingNote())) missing_ = 0;
  }
}

std::string LogFiles::missingNote() {
  return writerLine("\xE2\x9A\xA0\xEF\xB8\x8F " + std::to_string(missing_) +
                    " baris tidak tercatat di file log di titik ini");
}

bool LogFiles::appendToDay(const std::string& day, size_t kind, std::string_view text) {
  // The log already says that the rest of its day is not kept.
  if (day == cappedDay_) return true;
  if (!openDay(day, kind)) return false;
  makeRoom(day, kind, text.size() + kCapNoteRoom);
  uint64_t total = totalSize();
  std::string capped;
  if (total + text.size() + kCapNoteRoom > limit_) {
    // Only the log says that the day is full, when its next line comes:
    // the other files hold their own lines alone.
    if (kind != kLogKind) return true;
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
  OpenFile& open = open_[kind];
  std::string error;
  bool written = open.file->append(text, &error);
  std::vector<uint64_t>& sizes = daySizes_[day];
  sizes.resize(kinds_.size());
  sizes[kind] = open.file->size();
  if (!written) {
    failed(kind, pathOf(day, kind) + ": " + error);
    failedAt_[kind] = {day, sizes[kind]};
    // The file may end in part of a line now; the next open cuts it off.
    open = OpenFile();
    return false;
  }
  if (failedAt_[kind].first != day || sizes[kind] > failedAt_[kind].second) {
    failing_[kind] = false;
  }
  return true;
}

std::string LogFiles::pathOf(const std::string& day, size_t kind) const {
  return platform::joinPath(folder_, day + kinds_[kind].ending);
}

bool LogFiles::openDay(const std::string& day, size_t kind) {
  OpenFile& open = open_[kind];
  if (open.file && open.day == day) return true;
  open = OpenFile();
  std::string error;
  if (!platform::makeFolder(folder_, &error)) {
    failed(kind, error);
    return false;
  }
  if (!scanned_) rescan();
  std::unique_ptr<platform::AppendFile> file = platform::AppendFile::open(pathOf(day, kind), &error);
  if (!file) {
    failed(kind, error);
    return false;
  }
  const std::string& header = kinds_[kind].header;
  if (file->size() == 0 && !header.empty() && !file->append(header, &error)) {
    failed(kind, pathOf(day, kind) + ": " + error);
    return false;
  }
  std::vector<uint64_t>& sizes = daySizes_[day];
  sizes.resize(kinds_.size());
  sizes[kind] = file->size();
  open = {day, std::move(file)};
  return true;
}

void LogFiles::rescan() {
  if (!listDayFiles(folder_, kinds_, &daySizes_)) return;
  for (size_t kind = 0; kind < open_.size(); ++kind) {
    if (!open_[kind].file) continue;
    std::vector<uint64_t>& sizes = daySizes_[open_[kind].day];
    sizes.resize(kinds_.size());
    sizes[kind] = open_[kind].file->size();
  }
  scanned_ = true;
}

uint64_t LogFiles::totalSize() const {
  uint64_t total = 0;
  for (const auto& entry : daySizes_) {
    total = std::accumulate(entry.second.begin(), entry.second.end(), total);
  }
  return total;
}

void LogFiles::makeRoom(const std::string& day, size_t kind, uint64_t needed) {
  if (totalSize() + needed <= limit_) return;
  // The user may have removed or emptied files meanwhile.
  rescan();
  // Other days' log files go, oldest first; the other kinds are small, and
  // keep their days whatever the logs take: only their own lines make room
  // among them.
  for (bool logs : {true, false}) {
    if (!logs && kind == kLogKind) return;
    for (auto entry = daySizes_.begin(); entry != daySizes_.end();) {
      if (totalSize() + needed <= limit_) return;
      if (entry->first == day) {
        ++entry;
        continue;
      }
      std::vector<uint64_t>& sizes = entry->second;
      for (size_t other = logs ? kLogKind : kLogKind + 1;
           other < (logs ? kLogKind + 1 : sizes.size()); ++other) {
        if (open_[other].day == entry->first) open_[other] = OpenFile();
        std::string error;
        std::string path = pathOf(entry->first, other);
        if (platform::fileStatus(path) != platform::FileStatus::kMissing &&
            !platform::removeFile(path, &error)) {
          failed(kind, error);
          return;
        }
        sizes[other] = 0;
      }
      bool empty = std::all_of(sizes.begin(), sizes.end(), [](uint64_t s) { return s == 0; });
      entry = empty ? daySizes_.erase(entry) : std::next(entry);
    }
  }
}

void LogFiles::failed(size_t kind, const std::string& what) {
  // A failure is said once, until a write to each kind of file that failed
  // has worked: a folder that cannot be written fails them all, a log file
  // that cannot be written only one.
  bool first = std::none_of(failing_.begin(), failing_.end(), [](bool f) { return f; });
  failing_[kind] = true;
  failedAt_[kind] = {};
  if (first && report_) report_("\xE2\x9D\x8C Gagal menulis file log: " + what);
}
