// The recorder of the usage history: once a minute, on the scheduler that
// runs the bots' restarts, one sample of every bot; and every start, Stop,
// end, restart and silence of a run as it happens, as the bots report it.
// Both go into the history and, as lines, to the day's usage file.
//
// A sample's lines are the ones the bot's output pumps counted in the
// minute; its memory is the run's process tree at the minute's end, as the
// details line measures it, and its CPU the tree's average over the minute
// (over the part of it the run ran, for a run that began in it). While no
// bot runs, the sampling is all the work there is: one task a minute.
//
// The samples fall on the clock's whole minutes, so that two launchers one
// after the other never sample a minute twice.
#ifndef KESTREL_USAGE_USAGE_RECORDER_H_
#define KESTREL_USAGE_USAGE_RECORDER_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "bots/bot_process.h"
#include "bots/usage_sampler.h"
#include "core/scheduler.h"
#include "platform/mutex.h"
#include "platform/system.h"
#include "usage/usage_history.h"

// The time from the second `now` (since the epoch) to the end of its
// minute of `minute`, at least a second.
std::chrono::seconds untilMinuteEnds(int64_t now, std::chrono::seconds minute);

// The end of the minute of `minute` nearest to the second `now`: the time
// of a sample taken then.
int64_t nearestMinuteEnd(int64_t now, std::chrono::seconds minute);

class UsageRecorder {
 public:
  // Takes the lines of a usage file, whole, for the day of `second`. It
  // must not block: it is called under a bot's mu.
  using FileSink = std::function<void(int64_t second, const std::string& lines)>;

  // Records the bots of `bots` into `history`, whose minute it samples by.
  // `secondsNow` gives the second now since the epoch and `localTime` a
  // second's local time, for the files.
  UsageRecorder(Bots& bots, Scheduler& scheduler, UsageHistory& history,
                std::function<int64_t()> secondsNow,
                std::function<platform::LocalTime(int64_t)> localTime, FileSink toFiles = {},
                UsageSampler::Measure measure = platform::measureProcessTree);
  UsageRecorder(const UsageRecorder&) = delete;
  UsageRecorder& operator=(const UsageRecorder&) = delete;

  // Plans the first sample, at the end of the current minute. Call once;
  // the recorder must then live as long as the scheduler.
  void start();

  // Takes an event of the bots, as a BotObserver: under the bot's mu.
  void observe(const BotEvent& event) EXCLUDES(mu_);

 private:
  // What a bot did since its last sample.
  struct Tally {
    // The line count of the run whose lines are counted now, and how much
    // of it the samples have taken.
    std::shared_ptr<const std::atomic<uint64_t>> counter;
    uint64_t taken = 0;
    // Lines of earlier runs not yet in a sample.
    uint64_t earlier = 0;
    // A run ran in the minute: it began in it, or ran at its start.
    bool ran = false;
  };

  // The sample planned for `due`, then the next one.
  void sample(Scheduler::Clock::time_point due) EXCLUDES(mu_);
  void plan(Scheduler::Clock::time_point due);
  void record(const std::string& bot, UsageEvent event);

  Bots& bots_;
  Scheduler& scheduler_;
  UsageHistory& history_;
  const std::function<int64_t()> secondsNow_;
  const std::function<platform::LocalTime(int64_t)> localTime_;
  const FileSink toFiles_;
  // Its own, so that the CPU it gives spans the minute since the last
  // sample, whatever the details line asks meanwhile.
  UsageSampler measurer_;
  platform::Mutex mu_;  // a leaf
  std::map<std::string, Tally> tallies_ GUARDED_BY(mu_);
};

#endif  // KESTREL_USAGE_USAGE_RECORDER_H_
