/*
 * Keeps one pairing code and judges attempts against it, counting wrong ones by sender and in all.
 */
#include "control/pairing_code.h"

#include <random>

void PairingCode::issue(std::string code, Clock::time_point now) {
  code_ = std::move(code);
  // Resetting both counts lets silenced senders try again.
  expires_ = now + kValidFor;
  wrong_ = 0;
  wrongBy_.clear();
}

PairingCode::Result PairingCode::attempt(int64_t sender, std::string_view code,
                                         Clock::time_point now) {
  auto tried = wrongBy_.find(sender);
  // Must come first, or a silenced sender's right code would pair.
  if (tried != wrongBy_.end() && tried->second >= kWrongPerSender) return Result::kIgnored;
  if (!code_ || now >= expires_) return Result::kRefused;
  if (code == *code_) {
    code_.reset();
    return Result::kPaired;
  }
  // Reached only with a code in force, so wrongBy_ cannot outgrow kWrongInAll.
  ++wrongBy_[sender];
  if (++wrong_ >= kWrongInAll) code_.reset();
  return Result::kRefused;
}

std::optional<int64_t> PairingCode::secondsLeft(Clock::time_point now) const {
  if (!code_ || now >= expires_) return std::nullopt;
  // Rounds up: 0.4 seconds left gives 1, not 0.
  return std::chrono::ceil<std::chrono::seconds>(expires_ - now).count();
}

std::string newPairingCode() {
  std::random_device source;
  std::uniform_int_distribution<int> digit(0, 9);
  std::string code;
  for (int i = 0; i < 6; ++i) code += static_cast<char>('0' + digit(source));
  return code;
}
