#include "control/pairing_code.h"

#include <random>

void PairingCode::issue(std::string code, Clock::time_point now) {
  code_ = std::move(code);
  expires_ = now + kValidFor;
  wrong_ = 0;
}

PairingCode::Result PairingCode::attempt(std::string_view code, Clock::time_point now) {
  if (code_ && now < expires_ && code == *code_) {
    code_.reset();
    return Result::kPaired;
  }
  if (++wrong_ >= kWrongLimit) code_.reset();
  return Result::kRefused;
}

std::optional<int64_t> PairingCode::secondsLeft(Clock::time_point now) const {
  if (!code_ || now >= expires_) return std::nullopt;
  return std::chrono::ceil<std::chrono::seconds>(expires_ - now).count();
}

std::string newPairingCode() {
  std::random_device source;
  std::uniform_int_distribution<int> digit(0, 9);
  std::string code;
  for (int i = 0; i < 6; ++i) code += static_cast<char>('0' + digit(source));
  return code;
}
