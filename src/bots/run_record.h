// The record of the bots a launcher runs, kept in its folder so that a
// launcher started there later knows the bots this one left running should
// it end without them (a crash, Task Manager, kill):
//
//   ; Kestrel Launcher: the bots it runs from this folder
//   [kestrel]
//   pid=4242
//   start_time=1234567
//   started_at=1765432100
//   interpreter=C:\Bots\.venv\Scripts\python.exe
//   script=kestrel.py
//   boot_id=0b4e1c9a-...         (only where the system has one)
//   keeper=9f86d081884c7d65      (only for a run that a keeper keeps)
//   end
//
// start_time is the process's start as the system counts it
// (platform::processStartTime), which tells the bot from a later process
// given the same pid; started_at is when the launcher started it, in
// seconds since the epoch. Where start times count from the system's boot
// (Linux), boot_id names that boot: after a restart of the machine the same
// pid and start time may well name an unrelated process. keeper names the
// run's keeper (platform/keeper.h): the only way a later launcher takes the
// run over. A "%", carriage
// return or line feed in a value is written as "%25", "%0D" or "%0A". The
// file is the launcher's alone and is never trusted in part: one that does
// not end with its "end" line, or holds anything else than the above, is no
// record at all.
#ifndef KESTREL_BOTS_RUN_RECORD_H_
#define KESTREL_BOTS_RUN_RECORD_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mutex.h"

inline constexpr char kRunRecordFile[] = "kestrel-launcher.run";

struct RecordedRun {
  std::string selector;
  int pid = 0;
  uint64_t startTime = 0;
  int64_t startedAt = 0;
  std::string interpreter;
  std::string script;
  // platform::bootId() when the run started; empty where the system has
  // none, and in a record from a launcher that did not keep it.
  std::string bootId;
  // The run's id, which names its keeper's channel and end file; empty in
  // a record from a launcher without keepers, and where there are none.
  std::string keeper;
  bool operator==(const RecordedRun&) const = default;
};

// The record's text for `runs`, in their order.
std::string formatRunRecord(const std::vector<RecordedRun>& runs);

// The runs a record's text names; nothing when the text is not a whole
// record as formatRunRecord writes them (a bot named twice included).
std::optional<std::vector<RecordedRun>> parseRunRecord(std::string_view text);

// The record in the file at `path`, as one launcher keeps it: every change
// rewrites the whole file as one step (platform::replaceFile), so that a
// launcher killed while writing leaves the old record or the new one, and
// none is left when no bot runs. Any thread may call; its lock is a leaf.
class RunRecord {
 public:
  // How often, and `pause` apart, a file that is there but cannot be read
  // is tried.
  static constexpr int kReadTries = 10;
  static constexpr auto kRetryPause = std::chrono::milliseconds(100);

  RunRecord(std::string path, std::function<void()> pause)
      : path_(std::move(path)), pause_(std::move(pause)) {}
  RunRecord(const RunRecord&) = delete;
  RunRecord& operator=(const RunRecord&) = delete;

  const std::string& path() const { return path_; }

  struct Contents {
    // None when there is no file or it is not a whole record.
    std::vector<RecordedRun> runs;
    // Why a file that is there could not be read, or empty.
    std::string unreadable;
  };
  // What the file says now. A file that cannot be read for a moment (on
  // Windows one that a virus scanner or a backup holds open) is not taken
  // for no record: it is tried again.
  Contents read() const;

  // From now on, `run` is its bot's run, or the bot with `selector` has
  // none; either writes the file. Returns false and describes the failure in
  // *error when the file could not be written.
  bool set(const RecordedRun& run, std::string* error) EXCLUDES(mu_);
  bool clear(const std::string& selector, std::string* error) EXCLUDES(mu_);

  // Writes the runs set here, and only them, over whatever the file holds.
  bool write(std::string* error) EXCLUDES(mu_);

 private:
  bool writeLocked(std::string* error) REQUIRES(mu_);

  const std::string path_;
  const std::function<void()> pause_;
  platform::Mutex mu_;
  std::vector<RecordedRun> runs_ GUARDED_BY(mu_);
};

#endif  // KESTREL_BOTS_RUN_RECORD_H_
