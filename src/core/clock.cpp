#include "core/clock.h"

#include <algorithm>
#include <thread>

#include "core/whole_number.h"
#include "platform/system.h"

std::optional<int> parseTimeScale(std::string_view text) {
  if (text.empty()) return 1;
  std::optional<uint64_t> scale = parseWholeNumber(text, ScaledClock::kMaxScale);
  if (!scale || *scale == 0) return std::nullopt;
  return static_cast<int>(*scale);
}

ScaledClock::ScaledClock(int scale, int64_t origin)
    : scale_(std::clamp(scale, 1, kMaxScale)),
      start_(Steady::now()),
      wallAtStart_(platform::secondsNow()),
      origin_(origin > 0 ? std::min(origin, wallAtStart_) : wallAtStart_) {}

Clock::Steady::time_point ScaledClock::now() {
  Steady::time_point real = Steady::now();
  return start_ + (real - start_) * scale_;
}

int64_t ScaledClock::secondsNow() {
  // At the computer's pace the computer's clock is the answer, set back or
  // forward by its user as it may be.
  if (scale_ == 1) return platform::secondsNow();
  auto elapsed = Steady::now() - start_;
  auto scaled = std::chrono::duration_cast<std::chrono::seconds>(
      (std::chrono::seconds(wallAtStart_ - origin_) + elapsed) * scale_);
  return origin_ + scaled.count();
}

Clock::Steady::time_point ScaledClock::realTime(Steady::time_point due) const {
  if (due <= start_) return due;
  return start_ + (due - start_) / scale_;
}

void ScaledClock::sleepFor(Steady::duration length) {
  // A system's sleep may end a little early (wine's does), and the real
  // length is rounded down: it sleeps until this clock has gone the whole
  // length.
  Steady::time_point due = now() + length;
  while (now() < due) std::this_thread::sleep_until(realTime(due));
}

void ScaledClock::waitUntil(platform::CondVar& changed, platform::Mutex& mu,
                            Steady::time_point deadline) {
  changed.waitUntil(mu, realTime(deadline));
}
