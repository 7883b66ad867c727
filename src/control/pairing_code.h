// The one pairing code the dashboard hands out: six digits, valid for
// kValidFor, used once. A new code replaces the old. Wrong codes count,
// whoever sends them: kWrongLimit of them during the code's life end it, so
// that guessing it is hopeless. No I/O and no lock; the caller serialises
// its use and says what time it is.
#ifndef KESTREL_CONTROL_PAIRING_CODE_H_
#define KESTREL_CONTROL_PAIRING_CODE_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

class PairingCode {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes kValidFor{10};
  static constexpr int kWrongLimit = 5;

  // Makes `code` the valid one from `now`.
  void issue(std::string code, Clock::time_point now);

  // kPaired uses the code up; kRefused is a wrong, expired or used code, or
  // none at all.
  enum class Result { kPaired, kRefused };
  Result attempt(std::string_view code, Clock::time_point now);

  // Seconds until the code in force expires; nothing without one.
  std::optional<int64_t> secondsLeft(Clock::time_point now) const;

  // Forgets the code in force.
  void end() { code_.reset(); }

 private:
  std::optional<std::string> code_;
  Clock::time_point expires_;
  int wrong_ = 0;
};

// Six random digits, from the system's random source.
std::string newPairingCode();

#endif  // KESTREL_CONTROL_PAIRING_CODE_H_
