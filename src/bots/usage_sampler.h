// The memory and CPU use of each bot's process tree, as the details reply
// shows them. Measuring walks the system's process list, so a measure is
// taken at most once a second per bot, however many dashboards ask, and the
// others get the last one.
#ifndef KESTREL_BOTS_USAGE_SAMPLER_H_
#define KESTREL_BOTS_USAGE_SAMPLER_H_

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/mutex.h"
#include "platform/process_tree.h"

struct BotUsage {
  uint64_t memoryBytes = 0;
  // 100 is one core, busy the whole time since the previous sample (or,
  // for a run's first sample, since the run started).
  double cpuPercent = 0;
};

class UsageSampler {
 public:
  using Clock = std::chrono::steady_clock;
  using Measure = std::function<bool(int pid, platform::ProcessTreeUsage* usage)>;

  static constexpr Clock::duration kMinimumGap = std::chrono::seconds(1);

  explicit UsageSampler(Measure measure = platform::measureProcessTree)
      : measure_(std::move(measure)) {}

  // The usage of the run of `bot` with process `pid`, started at
  // `runStarted`, at `now`; nothing when the process is gone. Callers may
  // come from any thread; one of them measures while the others wait.
  std::optional<BotUsage> usage(const std::string& bot, int pid, Clock::time_point runStarted,
                                Clock::time_point now) EXCLUDES(mu_);

 private:
  struct Sample {
    int pid = 0;
    Clock::time_point takenAt;
    uint64_t cpuNanoseconds = 0;
    BotUsage usage;
  };

  const Measure measure_;
  platform::Mutex mu_;  // a leaf
  std::map<std::string, Sample> samples_ GUARDED_BY(mu_);
};

#endif  // KESTREL_BOTS_USAGE_SAMPLER_H_
