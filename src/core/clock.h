// The launcher's one clock: every part that reads the time or waits for it
// is given this object, so that a test can run the launcher's time faster
// than the computer's. It has two sides: a monotonic one for durations
// (restart waits, timeouts, the silence watch, uptime), and a wall-clock
// one, seconds since the epoch, for the day's files, time stamps and the
// time of day. Both sides and every wait go at the same rate. Thread-safe.
#ifndef KESTREL_CORE_CLOCK_H_
#define KESTREL_CORE_CLOCK_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/mutex.h"

class Clock {
 public:
  using Steady = std::chrono::steady_clock;

  virtual ~Clock() = default;

  // The monotonic side.
  virtual Steady::time_point now() = 0;
  // The wall-clock side: seconds since the epoch.
  virtual int64_t secondsNow() = 0;
  // Blocks the calling thread for `length` of this clock's time.
  virtual void sleepFor(Steady::duration length) = 0;
  // Waits on `changed` until it is notified or this clock reaches
  // `deadline`; as CondVar::waitUntil, it may return early.
  virtual void waitUntil(platform::CondVar& changed, platform::Mutex& mu,
                         Steady::time_point deadline) REQUIRES(mu) = 0;
};

// The computer's clocks, `scale` times as fast from the moment it is
// created (1 is the computer's own pace). On the wall-clock side the pace
// counts from `origin`, seconds since the epoch no later than now (0: the
// moment it is created), so that two launchers given one origin and one
// scale agree on the time, the second taking over from the first.
class ScaledClock : public Clock {
 public:
  static constexpr int kMaxScale = 3600;

  explicit ScaledClock(int scale = 1, int64_t origin = 0);

  int scale() const { return scale_; }

  Steady::time_point now() override;
  int64_t secondsNow() override;
  void sleepFor(Steady::duration length) override;
  void waitUntil(platform::CondVar& changed, platform::Mutex& mu,
                 Steady::time_point deadline) REQUIRES(mu) override;

  // The computer's monotonic time at which this clock reaches `due`.
  Steady::time_point realTime(Steady::time_point due) const;

 private:
  // Constant after construction.
  const int scale_;
  const Steady::time_point start_;
  // The wall clock's seconds at `start_`, as the computer told them, and
  // the origin they are scaled from.
  const int64_t wallAtStart_;
  const int64_t origin_;
};

// The scale the test aid `text` asks for: 1 when it is empty, nothing when
// it is not a whole number from 1 to ScaledClock::kMaxScale.
std::optional<int> parseTimeScale(std::string_view text);

#endif  // KESTREL_CORE_CLOCK_H_
