#include "usage/usage_recorder.h"

#include <algorithm>
#include <limits>

namespace {

// How far `now` is into its minute, also before 1970.
int64_t secondsIntoMinute(int64_t now, int64_t length) {
  return ((now % length) + length) % length;
}

}  // namespace

std::chrono::seconds untilMinuteEnds(int64_t now, std::chrono::seconds minute) {
  int64_t length = minute.count();
  return std::chrono::seconds(length - secondsIntoMinute(now, length));
}

int64_t nearestMinuteEnd(int64_t now, std::chrono::seconds minute) {
  int64_t length = minute.count();
  int64_t into = secondsIntoMinute(now, length);
  return into * 2 < length ? now - into : now - into + length;
}

UsageRecorder::UsageRecorder(Bots& bots, Scheduler& scheduler, UsageHistory& history,
                             std::function<int64_t()> secondsNow,
                             std::function<platform::LocalTime(int64_t)> localTime,
                             FileSink toFiles, UsageSampler::Measure measure)
    : bots_(bots),
      scheduler_(scheduler),
      history_(history),
      secondsNow_(std::move(secondsNow)),
      localTime_(std::move(localTime)),
      toFiles_(std::move(toFiles)),
      measurer_(std::move(measure)) {}

void UsageRecorder::start() {
  plan(scheduler_.now() + untilMinuteEnds(secondsNow_(), history_.minute()));
}

void UsageRecorder::plan(Scheduler::Clock::time_point due) {
  scheduler_.runAt(due, [this, due] { sample(due); });
}

void UsageRecorder::sample(Scheduler::Clock::time_point due) {
  int64_t t = nearestMinuteEnd(secondsNow_(), history_.minute());
  for (const BotProcess& bot : bots_.all()) {
    BotProcess::Report report = bot.report();
    UsageSample sample;
    sample.t = static_cast<uint32_t>(t);
    // Measured as of the planned moment: the minutes between two samples
    // are whole, however late the scheduler runs them.
    if (report.pid) {
      if (std::optional<BotUsage> usage =
              measurer_.usage(bot.Selector, *report.pid, report.runStarted, due)) {
        sample.measured = true;
        sample.memoryKiB = static_cast<uint32_t>(
            std::min<uint64_t>((usage->memoryBytes + 1023) / 1024,
                               std::numeric_limits<uint32_t>::max()));
        sample.cpuPercent = static_cast<float>(usage->cpuPercent);
      }
    }
    {
      platform::MutexLock lock(mu_);
      Tally& tally = tallies_[bot.Selector];
      uint64_t counted = tally.counter ? tally.counter->load(std::memory_order_relaxed) : 0;
      uint64_t lines = tally.earlier + (counted - tally.taken);
      tally.taken = counted;
      tally.earlier = 0;
      sample.lines = static_cast<uint32_t>(std::min<uint64_t>(lines, UsageSample::kMaxLines));
      sample.running = tally.ran || report.pid.has_value() || lines > 0;
      // A run that goes on ran at the next minute's start.
      tally.ran = report.pid.has_value();
    }
    if (history_.addSample(bot.Selector, sample) && toFiles_) {
      toFiles_(t, usageSampleLine(bot.Selector, sample, localTime_(t)));
    }
  }
  Scheduler::Clock::time_point next = due + history_.minute();
  // The machine slept, or the scheduler was held up for minutes: the next
  // sample falls on the clock's minute again.
  Scheduler::Clock::time_point now = scheduler_.now();
  if (next <= now) next = now + untilMinuteEnds(secondsNow_(), history_.minute());
  plan(next);
}

void UsageRecorder::observe(const BotEvent& event) {
  UsageEvent recorded;
  recorded.text = event.text;
  switch (event.kind) {
    case BotEvent::kStarted: {
      recorded.kind = event.restart ? UsageEventKind::kRestarted : UsageEventKind::kStarted;
      // The new run's lines are counted from now on; what the last run
      // printed since the last sample is kept for the next one.
      std::shared_ptr<const std::atomic<uint64_t>> counter = event.bot->report().lines;
      platform::MutexLock lock(mu_);
      Tally& tally = tallies_[event.bot->Selector];
      tally.ran = true;
      if (counter != tally.counter) {
        if (tally.counter) {
          tally.earlier += tally.counter->load(std::memory_order_relaxed) - tally.taken;
        }
        tally.counter = std::move(counter);
        tally.taken = 0;
      }
      break;
    }
    case BotEvent::kStopped:
      recorded.kind = UsageEventKind::kStopped;
      break;
    case BotEvent::kEnded:
      // The end of a run that a Stop ended is that Stop.
      if (event.exit.asked) return;
      recorded.kind = UsageEventKind::kEnded;
      recorded.code = event.exit.code;
      recorded.signal = event.exit.signal;
      break;
    case BotEvent::kSilent:
      recorded.kind = UsageEventKind::kSilent;
      break;
    case BotEvent::kSpeaksAgain:
      recorded.kind = UsageEventKind::kSpeaks;
      break;
  }
  record(event.bot->Selector, std::move(recorded));
}

void UsageRecorder::record(const std::string& bot, UsageEvent event) {
  event.t = secondsNow_();
  std::string line = toFiles_ ? usageEventLine(bot, event, localTime_(event.t)) : std::string();
  int64_t t = event.t;
  if (history_.addEvent(bot, std::move(event)) && toFiles_) toFiles_(t, line);
}
