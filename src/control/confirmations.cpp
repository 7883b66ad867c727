/*
 * Keeps open yes/no questions by number and turns a button press into one answer. ask() stores the
 * command and writes the number into both buttons' data; press() reads it back, checks expiry
 * before the user, and removes the question once it is answered.
 */
#include "control/confirmations.h"

#include <limits>
#include <random>

#include "core/whole_number.h"

namespace {

constexpr char kYes[] = "ya:";
constexpr char kNo[] = "batal:";

// The question's number after `prefix`, or 0.
uint64_t numberAfter(std::string_view data, std::string_view prefix) {
  if (data.substr(0, prefix.size()) != prefix) return 0;
  data.remove_prefix(prefix.size());
  // Text that is no number, or one too large for 64 bits, also becomes 0.
  return parseWholeNumber(data, std::numeric_limits<uint64_t>::max()).value_or(0);
}

}  // namespace

uint64_t randomQuestionId() {
  std::random_device source;
  uint64_t id = 0;
  // Two draws of 32 bits each; the first ends up in the upper half.
  for (size_t bits = 0; bits < 64; bits += 32) id = id << 32 | (source() & 0xFFFFFFFFu);
  return id;
}

Confirmations::Confirmations(std::function<uint64_t()> newId) : newId_(std::move(newId)) {}

Confirmations::Buttons Confirmations::ask(int64_t user, const ControlCommand& command,
                                          Clock::time_point now) {
  // Questions nobody answered are forgotten once they have expired.
  std::erase_if(questions_, [&](const auto& entry) { return now >= entry.second.expires; });
  uint64_t number = newId_();
  // 0 is what data that names no question reads as.
  while (number == 0 || questions_.count(number)) number = newId_();
  questions_[number] = {user, command, now + kValidFor};
  return {kYes + std::to_string(number), kNo + std::to_string(number)};
}

Confirmations::Answer Confirmations::press(std::string_view data, int64_t user,
                                           Clock::time_point now) {
  uint64_t yes = numberAfter(data, kYes);
  uint64_t number = yes ? yes : numberAfter(data, kNo);
  Answer answer;
  // ask() never stores 0, so unreadable data finds nothing and gets the default kExpired.
  auto it = questions_.find(number);
  if (it == questions_.end()) return answer;
  if (now >= it->second.expires) {
    questions_.erase(it);
    return answer;
  }
  if (it->second.user != user) {
    answer.kind = Answer::kNotYours;
    return answer;
  }
  answer.kind = yes ? Answer::kDo : Answer::kCancelled;
  answer.command = it->second.command;
  // One answer per question: a second press on either button finds nothing.
  questions_.erase(it);
  return answer;
}
