// Who the control bot listens to: the decision for each update, made before
// anything is done for it. Only a private chat with the bot counts, whoever
// writes in a group or a channel; only paired users are obeyed, at most
// kCommandsPerMinute commands a minute each; anyone else may pair with a
// code from the dashboard, and is told that a code was refused at most once
// a minute, so that nobody can make the bot answer every message; gets the
// pairing hint for "/start" at most once an hour, and is named in the log at
// most once an hour.
//
// No I/O and no lock: the caller serialises its use and says what time it
// is, so a table test covers every rule.
#ifndef KESTREL_CONTROL_CONTROL_GATE_H_
#define KESTREL_CONTROL_CONTROL_GATE_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <set>

#include "control/telegram_update.h"

class ControlGate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kCommandsPerMinute = 20;
  static constexpr std::chrono::hours kStrangerQuiet{1};
  static constexpr std::chrono::minutes kRefusalQuiet{1};

  enum class Verdict {
    kIgnore,     // nothing is done, nothing is said
    kObey,       // a paired user's command or button press
    kTooMany,    // past the rate: ignored, with this one notice
    kPair,       // "/pair ..." from someone not paired yet
    kStranger,   // someone else: nothing is done
  };
  struct Admission {
    Verdict verdict = Verdict::kIgnore;
    // kStranger: whether to name the sender in the log, and whether to
    // answer with the pairing hint (to "/start" only).
    bool logSender = false;
    bool hint = false;
    // kPair: whether a refused code may be answered.
    bool answerRefusal = false;
  };

  void setUsers(const std::set<int64_t>& users) { users_ = users; }
  bool isPaired(int64_t user) const { return users_.count(user) > 0; }

  Admission admit(const TelegramUpdate& update, Clock::time_point now);

 private:
  std::set<int64_t> users_;
  // Each paired user's commands of the last minute, and whether the notice
  // for passing the rate went out since the rate was last kept.
  struct Rate {
    std::deque<Clock::time_point> recent;
    bool told = false;
  };
  std::map<int64_t, Rate> rates_;
  // When each stranger was last named in the log, last given the hint and
  // last told of a refused code.
  std::map<int64_t, Clock::time_point> logged_, hinted_, refused_;
};

#endif  // KESTREL_CONTROL_CONTROL_GATE_H_
