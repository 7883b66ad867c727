// The questions the control bot asks before it starts, stops or restarts a
// bot: "Ya" or "Batal", pressed by the user who asked, within kValidFor. No
// I/O and no lock; the caller serialises its use and says what time it is.
//
// Each question has an id that no other question shares, in this run of the
// launcher or another: 64 random bits. A button under an old message, pressed
// after the launcher started again, then finds no question and does nothing,
// rather than carry out whatever question now has its number.
#ifndef KESTREL_CONTROL_CONFIRMATIONS_H_
#define KESTREL_CONTROL_CONFIRMATIONS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "control/control_command.h"

// 64 bits from the system's random source.
uint64_t randomQuestionId();

class Confirmations {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kValidFor{60};

  // `newId` gives a question its id; one that is 0 or already open is
  // drawn again.
  explicit Confirmations(std::function<uint64_t()> newId = randomQuestionId);

  // Asks on behalf of `user` whether to carry out `command`; the two
  // buttons' data.
  struct Buttons {
    std::string yes, no;
  };
  Buttons ask(int64_t user, const ControlCommand& command, Clock::time_point now);

  struct Answer {
    // kDo: `command` is to be carried out; kCancelled: "Batal"; kExpired:
    // too late, or a button of no open question; kNotYours: pressed by
    // someone else, and the question still stands.
    enum Kind { kDo, kCancelled, kExpired, kNotYours } kind = kExpired;
    ControlCommand command;
  };
  Answer press(std::string_view data, int64_t user, Clock::time_point now);

  // Forgets every open question: their buttons answer that they expired.
  void clear() { questions_.clear(); }

 private:
  struct Question {
    int64_t user;
    ControlCommand command;
    Clock::time_point expires;
  };
  const std::function<uint64_t()> newId_;
  std::map<uint64_t, Question> questions_;
};

#endif  // KESTREL_CONTROL_CONFIRMATIONS_H_
