// The one pairing code the dashboard hands out: six digits, valid for
// kValidFor, used once. A new code replaces the old. Wrong codes are counted
// for each sender: after kWrongPerSender of them a sender's attempts are
// ignored until a new code is made, so that a stranger cannot spoil the code
// the owner is about to type; kWrongInAll of them, from everyone, end the
// code, so that guessing it from many accounts is hopeless too. No I/O and
// no lock; the caller serialises its use and says what time it is.
#ifndef KESTREL_CONTROL_PAIRING_CODE_H_
#define KESTREL_CONTROL_PAIRING_CODE_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

class PairingCode {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes kValidFor{10};
  static constexpr int kWrongPerSender = 5;
  static constexpr int kWrongInAll = 50;

  // Makes `code` the valid one from `now`, and counts wrong codes anew.
  void issue(std::string code, Clock::time_point now);

  // kPaired uses the code up; kRefused is a wrong, expired or used code, or
  // none at all; kIgnored is an attempt of a sender who tried too many
  // wrong codes, which is not even counted.
  enum class Result { kPaired, kRefused, kIgnored };
  Result attempt(int64_t sender, std::string_view code, Clock::time_point now);

  // Seconds until the code in force expires; nothing without one.
  std::optional<int64_t> secondsLeft(Clock::time_point now) const;

  // Forgets the code in force.
  void end() { code_.reset(); }

 private:
  std::optional<std::string> code_;
  Clock::time_point expires_;
  // Wrong codes while a code is in force: no more senders than kWrongInAll.
  int wrong_ = 0;
  std::map<int64_t, int> wrongBy_;
};

// Six random digits, from the system's random source.
std::string newPairingCode();

#endif  // KESTREL_CONTROL_PAIRING_CODE_H_
