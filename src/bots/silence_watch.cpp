/*
 * Works out from the times it is given whether a run has been quiet too long, and keeps its last
 * output time in one atomic. A time taken from last() can go to checkSilence() and then to
 * markSilent(), which refuses it once a newer read has replaced it.
 */
#include "bots/silence_watch.h"

#include "core/whole_number.h"

std::optional<std::chrono::seconds> parseSilenceMinute(std::string_view text) {
  if (text.empty()) return kSilenceMinute;
  std::optional<uint64_t> seconds = parseWholeNumber(text, 1000000);
  if (!seconds || *seconds == 0) return std::nullopt;
  return std::chrono::seconds(static_cast<int64_t>(*seconds));
}

int64_t wholeMinutes(Scheduler::Clock::duration length, Scheduler::Clock::duration minute) {
  if (length <= Scheduler::Clock::duration::zero()) return 0;
  return static_cast<int64_t>(length / minute);
}

SilenceCheck checkSilence(Scheduler::Clock::time_point lastOutput, Scheduler::Clock::time_point now,
                          int limitMinutes, Scheduler::Clock::duration minute) {
  SilenceCheck check;
  Scheduler::Clock::time_point reached = lastOutput + limitMinutes * minute;
  if (now < reached) {
    check.due = reached;
    return check;
  }
  check.silent = true;
  // Counts the real silence, not the limit: with a limit of 5 and a 60 s minute, a look 12 min 59
  // s after the line gives 12.
  check.minutes = wholeMinutes(now - lastOutput, minute);
  return check;
}

std::optional<Scheduler::Clock::time_point> LastOutput::last() const {
  Scheduler::Clock::rep tick = tick_.load(std::memory_order_relaxed);
  if (tick == kSilent) return std::nullopt;
  return Scheduler::Clock::time_point(Scheduler::Clock::duration(tick));
}

bool LastOutput::markSilent(Scheduler::Clock::time_point last) {
  Scheduler::Clock::rep expected = last.time_since_epoch().count();
  // Succeeds only while tick_ still holds the time that was looked at; after a newer read or an
  // earlier mark it changes nothing.
  return tick_.compare_exchange_strong(expected, kSilent, std::memory_order_relaxed);
}
