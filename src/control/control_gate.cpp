#include "control/control_gate.h"

namespace {

// Strangers are many and cost memory: past this, the entries older than
// their quiet time are forgotten, as they would count for nothing anyway.
constexpr size_t kRememberedStrangers = 1000;

bool startsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// Whether `who` was last let through `quiet` or more before `now`, or
// never; then `now` is the last time.
bool onceIn(ControlGate::Clock::duration quiet,
            std::map<int64_t, ControlGate::Clock::time_point>& times, int64_t who,
            ControlGate::Clock::time_point now) {
  if (times.size() >= kRememberedStrangers) {
    std::erase_if(times, [&](const auto& entry) { return now - entry.second >= quiet; });
  }
  auto it = times.find(who);
  if (it != times.end() && now - it->second < quiet) return false;
  if (times.size() >= kRememberedStrangers) return false;
  times[who] = now;
  return true;
}

}  // namespace

ControlGate::Admission ControlGate::admit(const TelegramUpdate& update, Clock::time_point now) {
  Admission admission;
  if (update.kind == TelegramUpdate::kOther || !update.privateChat) return admission;
  int64_t user = update.from.id;
  if (!isPaired(user)) {
    // A stranger's button press: nothing of theirs has buttons.
    if (update.kind != TelegramUpdate::kMessage) return admission;
    if (startsWith(update.text, "/pair")) {
      admission.verdict = Verdict::kPair;
      admission.answerRefusal = onceIn(kRefusalQuiet, refused_, user, now);
      return admission;
    }
    admission.verdict = Verdict::kStranger;
    admission.logSender = onceIn(kStrangerQuiet, logged_, user, now);
    bool asksToStart = update.text == "/start" || startsWith(update.text, "/start ") ||
                       startsWith(update.text, "/start@");
    admission.hint = asksToStart && onceIn(kStrangerQuiet, hinted_, user, now);
    return admission;
  }
  Rate& rate = rates_[user];
  while (!rate.recent.empty() && now - rate.recent.front() >= std::chrono::minutes(1)) {
    rate.recent.pop_front();
  }
  if (rate.recent.size() >= static_cast<size_t>(kCommandsPerMinute)) {
    admission.verdict = rate.told ? Verdict::kIgnore : Verdict::kTooMany;
    rate.told = true;
    return admission;
  }
  rate.told = false;
  rate.recent.push_back(now);
  admission.verdict = Verdict::kObey;
  return admission;
}
