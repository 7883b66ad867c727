/*
 * Turns a process tree's running CPU total into a percentage by comparing it with the bot's
 * previous sample, kept per bot name under one lock.
 */
#include "bots/usage_sampler.h"

std::optional<BotUsage> UsageSampler::usage(const std::string& bot, int pid,
                                            Clock::time_point runStarted, Clock::time_point now) {
  // Held during the measure too, so callers that waited find the fresh sample and reuse it.
  platform::MutexLock lock(mu_);
  auto found = samples_.find(bot);
  bool sameRun = found != samples_.end() && found->second.pid == pid;
  if (sameRun && now - found->second.takenAt < kMinimumGap) return found->second.usage;
  platform::ProcessTreeUsage measured;
  if (!measure_(pid, &measured)) {
    // Without the old sample, the next call measures at once.
    samples_.erase(bot);
    return std::nullopt;
  }
  // A new pid has no earlier sample, so it counts from zero at the run's start: 1000 ms of CPU in
  // 2000 ms gives 50.
  Clock::time_point since = sameRun ? found->second.takenAt : runStarted;
  uint64_t cpuBefore = sameRun ? found->second.cpuNanoseconds : 0;
  double elapsed = std::chrono::duration<double, std::nano>(now - since).count();
  // A child that ended takes its CPU time with it, so the sum may fall.
  double used = measured.cpuNanoseconds > cpuBefore
                    ? static_cast<double>(measured.cpuNanoseconds - cpuBefore)
                    : 0.0;
  Sample& sample = samples_[bot];
  sample.pid = pid;
  sample.takenAt = now;
  sample.cpuNanoseconds = measured.cpuNanoseconds;
  sample.usage.memoryBytes = measured.residentBytes;
  sample.usage.cpuPercent = elapsed > 0 ? used / elapsed * 100 : 0;
  return sample.usage;
}
