// What tests share: waiting for what another thread does, and reading the
// log it writes. For tests only.
#ifndef KESTREL_CORE_TEST_HELPERS_H_
#define KESTREL_CORE_TEST_HELPERS_H_

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/activity_log.h"
#include "core/clock.h"

// The computer's clock, but for its wall-clock side, which always shows
// `seconds`.
class FixedWallClock : public ScaledClock {
 public:
  explicit FixedWallClock(int64_t seconds) : seconds_(seconds) {}
  int64_t secondsNow() override { return seconds_; }

 private:
  const int64_t seconds_;
};

// Whether `condition` comes true within 10 seconds: a loaded machine is
// slow, but threads that never do it must not hang the tests.
inline bool waitFor(const std::function<bool()>& condition) {
  using namespace std::chrono_literals;
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
    if (condition()) return true;
  }
  return false;
}

// The System lines of the log from `from` on, without their time.
inline std::vector<std::string> systemLines(ActivityLog& log, size_t from = 0) {
  std::vector<std::string> texts;
  std::vector<LogLine> lines = log.backlog();
  for (size_t i = from; i < lines.size(); ++i) {
    const std::string& text = lines[i]->text;
    if (text.find("[System] ") != std::string::npos) texts.push_back(text.substr(20));
  }
  return texts;
}

#endif  // KESTREL_CORE_TEST_HELPERS_H_
