// The silence watch: a bot that still runs but has printed nothing for N
// minutes has most likely hung (a half-open connection, a terminal that no
// longer answers, a deadlock). The watch notes when a run last printed a
// line, and looks once, at the moment the silence would be reached; a look
// that finds a newer line plans the next one from that line.
//
// What the watch decides is here, pure; Bots carries it out.
#ifndef KESTREL_BOTS_SILENCE_WATCH_H_
#define KESTREL_BOTS_SILENCE_WATCH_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "core/scheduler.h"

inline constexpr std::chrono::seconds kSilenceMinute{60};

// The length of one minute of the watch that a setting of "<whole seconds>"
// asks for: empty is kSilenceMinute. Nothing when the text is not a whole
// number from 1 (up to a million).
std::optional<std::chrono::seconds> parseSilenceMinute(std::string_view text);

// Whole minutes of `minute` in `length`.
int64_t wholeMinutes(Scheduler::Clock::duration length, Scheduler::Clock::duration minute);

struct SilenceCheck {
  bool silent = false;
  int64_t minutes = 0;  // silent: whole minutes since the last line
  Scheduler::Clock::time_point due;  // not silent: when it would be
};

// Whether a run whose last line was read at `lastOutput` is silent at `now`
// for a limit of `limitMinutes` (from 1) minutes of `minute`.
SilenceCheck checkSilence(Scheduler::Clock::time_point lastOutput, Scheduler::Clock::time_point now,
                          int limitMinutes, Scheduler::Clock::duration minute);

// When a run last printed a line. Its output pumps note each read that
// ends a line without a lock, at the cost of one atomic exchange; the watch
// marks the run silent through the same value, so that a read and a look
// never miss each other: either the look sees the read, or the read sees
// the mark.
class LastOutput {
 public:
  explicit LastOutput(Scheduler::Clock::time_point start)
      : tick_(start.time_since_epoch().count()) {}
  LastOutput(const LastOutput&) = delete;
  LastOutput& operator=(const LastOutput&) = delete;

  // A read at `now`: true when the run had been marked silent.
  bool heard(Scheduler::Clock::time_point now) {
    return tick_.exchange(now.time_since_epoch().count(), std::memory_order_relaxed) == kSilent;
  }

  // The time of the latest read, or of the start before any; nothing while
  // the run is marked silent.
  std::optional<Scheduler::Clock::time_point> last() const;

  // Marks the run silent, unless a read came after `last`: true when marked.
  bool markSilent(Scheduler::Clock::time_point last);

  // Counts from `now` again, as if read then: the watch was turned off.
  void restart(Scheduler::Clock::time_point now) {
    tick_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
  }

 private:
  static constexpr Scheduler::Clock::rep kSilent =
      std::numeric_limits<Scheduler::Clock::rep>::min();
  std::atomic<Scheduler::Clock::rep> tick_;
};

#endif  // KESTREL_BOTS_SILENCE_WATCH_H_
