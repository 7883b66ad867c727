// Daily log files: every line of the activity log is also appended, as
// formed plus a line feed, to logs/YYYY-MM-DD.log, named by the local date
// of the line, so that what the bots printed outlives the launcher. Other
// files of a day, each kind named by its own ending (DayFileKind), are
// written beside it by the same writer, within the same limit.
//
// Writing never delays a bot or a request: offer() only queues the lines,
// and a writer thread of its own writes them. When the queue is full, lines
// are counted instead of waited for, and the file says how many are missing
// where they are missing. A write that fails (disk full, no permission, the
// folder is a file) is reported once; the writer tries again with later
// lines and reports nothing more until a write to each file that failed
// has worked.
//
// The files together stay within a limit: the oldest days' log files go
// first. The other kinds are small and keep their days whatever the logs
// take; when their own lines need room and no other day's log is left, the
// oldest days' other files go. A day's log stops growing when it would pass
// the limit, saying so in its last line; the day's other files stop with it. The writer removes no
// file whose name it did not make.
#ifndef KESTREL_HISTORY_LOG_FILES_H_
#define KESTREL_HISTORY_LOG_FILES_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/activity_log.h"
#include "core/clock.h"
#include "platform/file.h"
#include "platform/mutex.h"
#include "platform/system.h"

// "YYYY-MM-DD" for a local date.
std::string dayName(const platform::LocalTime& t);

inline constexpr char kLogFileEnding[] = ".log";

// Whether `name` is "YYYY-MM-DD" and `ending`; its day then goes to *day.
bool isDayFileName(std::string_view name, std::string_view ending, std::string* day);

// Whether `name` is a log file the writer makes, "YYYY-MM-DD.log"; its day
// then goes to *day.
bool isLogFileName(std::string_view name, std::string* day);

// The days that have a file "YYYY-MM-DD<ending>" in `folder`, oldest first;
// none when the folder cannot be read.
std::vector<std::string> fileDays(const std::string& folder, std::string_view ending);

// The days that have a log file in `folder`, oldest first; none when the
// folder cannot be read.
std::vector<std::string> logDays(const std::string& folder);

// A kind of file that the writer keeps for each day beside its log file:
// "YYYY-MM-DD<ending>", whose first lines are `header` (whole lines, or
// nothing).
struct DayFileKind {
  std::string ending;
  std::string header;
};

// The limit that a setting of "<whole MiB>" asks for, in bytes: empty is
// LogFiles::kDefaultLimit, "0" no files at all. Nothing when the text is not
// a whole number of MiB (up to a million).
std::optional<uint64_t> parseLogLimit(std::string_view text);

class LogFiles {
 public:
  static constexpr uint64_t kDefaultLimit = uint64_t{200} << 20;
  // What the queue may hold before lines are counted instead.
  static constexpr size_t kQueueBytes = size_t{4} << 20;
  // How long the writer lets lines gather once some have come, unless
  // kWakeBytes of them come first: a bot printing now and then then costs a
  // wake-up of the writer per moment, not one per line, which would delay
  // the lines on their way to the dashboards; a loud one is written in
  // pieces small enough to stay in the processor's cache.
  static constexpr auto kGatherTime = std::chrono::milliseconds(100);
  static constexpr size_t kWakeBytes = size_t{128} << 10;

  // Files go to `folder`, together at most `limit` bytes: the log files and
  // the files of `others`. `localTime` gives a second's local time (the day
  // of a line, the time of the writer's own lines); `clock` the second now,
  // and times the writer's waits.
  LogFiles(std::string folder, uint64_t limit,
           std::function<platform::LocalTime(int64_t)> localTime, Clock& clock,
           std::vector<DayFileKind> others = {});
  ~LogFiles();
  LogFiles(const LogFiles&) = delete;
  LogFiles& operator=(const LogFiles&) = delete;

  // Queues the lines for the files, or counts them when the queue is full.
  // Never blocks on the disk; may be called under the activity log's locks.
  void offer(const std::vector<LogLine>& lines) EXCLUDES(mu_);

  // Queues `lines`, whole lines, for the file of the day of `second` of
  // the kind others[other]. Lines the queue cannot take, or that would
  // pass the limit, are left out, and their file says nothing of it: it
  // holds its own lines alone. Never blocks on the disk; may be called
  // under any lock that comes before the files' queue lock.
  void offerTo(size_t other, int64_t second, std::string_view lines) EXCLUDES(mu_);

  // Starts the writer. `report` gets, on the writer thread, the text of a
  // System line when writing fails. Lines offered before are written first.
  void start(std::function<void(const std::string&)> report) EXCLUDES(mu_);

  // Waits until every line offered so far is written or counted.
  void flush() EXCLUDES(mu_);

 private:
  // Consecutive queued lines of one kind of file (kLogKind, or one after
  // another of the others), formed in one second: their bytes end at `end`
  // in the queue's text. Only the log's lines are counted.
  struct Run {
    int64_t second;
    size_t end;
    uint64_t lines;
    size_t kind;
  };
  static constexpr size_t kLogKind = 0;

  // Queued lines: their bytes, as they will be written, and their runs.
  struct Lines {
    std::string text;
    std::vector<Run> runs;
  };

  void run();
  // Writes the lines, then says where `droppedAfter` lines are missing.
  void write(const Lines& lines, uint64_t droppedAfter);
  // Appends `text`, whole lines, to the day's file of `kind` within the
  // limit. Returns false when the file could not be written.
  bool appendToDay(const std::string& day, size_t kind, std::string_view text);
  bool openDay(const std::string& day, size_t kind);
  std::string pathOf(const std::string& day, size_t kind) const;
  void rescan();
  // Removes other days' files, their logs first, until `needed` more bytes
  // of the day's file of `kind` fit.
  void makeRoom(const std::string& day, size_t kind, uint64_t needed);
  // What the writer's files hold together, as far as it knows.
  uint64_t totalSize() const;
  std::string writerLine(const std::string& text);
  std::string dayOf(int64_t second);
  std::string missingNote();
  void failed(size_t kind, const std::string& what);

  const std::string folder_;
  const uint64_t limit_;
  const std::function<platform::LocalTime(int64_t)> localTime_;
  Clock& clock_;
  // The log first, at kLogKind.
  const std::vector<DayFileKind> kinds_;

  // The queue, the lines' bytes as they will be written; its lock is taken
  // inside the activity log's logMu, so offering a line costs a copy of its
  // bytes and no more.
  platform::Mutex mu_;
  platform::CondVar changed_;
  Lines queue_ GUARDED_BY(mu_);
  uint64_t dropped_ GUARDED_BY(mu_) = 0;
  bool writing_ GUARDED_BY(mu_) = false;
  bool stopping_ GUARDED_BY(mu_) = false;
  int flushing_ GUARDED_BY(mu_) = 0;  // callers of flush() waiting

  // Set before the writer starts, and the writer thread's alone afterwards.
  std::function<void(const std::string&)> report_;
  std::thread writer_;
  // The file open for each kind, and its day.
  struct OpenFile {
    std::string day;
    std::unique_ptr<platform::AppendFile> file;
  };
  std::vector<OpenFile> open_;
  // The writer's files by day: the size of each kind's.
  std::map<std::string, std::vector<uint64_t>> daySizes_;
  bool scanned_ = false;
  std::string cappedDay_;  // the day whose file has reached the limit
  int64_t lastSecond_ = -1;
  std::string lastDay_;    // the day of lastSecond_
  uint64_t missing_ = 0;   // lines missing at the end of the files
  // Each kind whose file failed, no write of it working since; a failure
  // is reported when none is. A failed write leaves the day and the size
  // its file had: a later write that only fills the room that cutting off
  // the torn line made is no sign that the disk has room again.
  std::vector<bool> failing_;
  std::vector<std::pair<std::string, uint64_t>> failedAt_;
};

#endif  // KESTREL_HISTORY_LOG_FILES_H_
