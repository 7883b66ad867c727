// The questions the control bot asks before it stops or restarts a bot:
// "Ya" or "Batal", pressed by the user who asked, within kValidFor. No I/O
// and no lock; the caller serialises its use and says what time it is.
#ifndef KESTREL_CONTROL_CONFIRMATIONS_H_
#define KESTREL_CONTROL_CONFIRMATIONS_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "control/control_command.h"

class Confirmations {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kValidFor{60};

  // Asks on behalf of `user` whether to carry out `command`; the two
  // buttons' data.
  struct Buttons {
    std::string yes, no;
  };
  Buttons ask(int64_t user, const ControlCommand& command, Clock::time_point now);

  struct Answer {
    // kDo: `command` is to be carried out; kCancelled: "Batal"; kExpired:
    // too late, or a button nobody knows; kNotYours: pressed by someone else,
    // and the question still stands.
    enum Kind { kDo, kCancelled, kExpired, kNotYours } kind = kExpired;
    ControlCommand command;
  };
  Answer press(std::string_view data, int64_t user, Clock::time_point now);

 private:
  struct Question {
    int64_t user;
    ControlCommand command;
    Clock::time_point expires;
  };
  std::map<uint64_t, Question> questions_;
  uint64_t last_ = 0;
};

#endif  // KESTREL_CONTROL_CONFIRMATIONS_H_
