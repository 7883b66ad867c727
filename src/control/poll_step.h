// What the control bot's poller does after each getUpdates: poll again at
// once, wait, or poll no more until the token changes. A pure function of
// the reply, so that a table covers every kind of answer.
//
// Every reply that brings no usable list of updates is waited after, as a
// poll without an answer is (1 s, doubling to 60 s): polling again at once
// would spin, and a relay or a broken reply can answer at once for ever.
#ifndef KESTREL_CONTROL_POLL_STEP_H_
#define KESTREL_CONTROL_POLL_STEP_H_

#include <chrono>
#include <optional>

#include "telegram/bot_api.h"

// Waits between polls that got no usable answer: 1 s, doubling to 60 s.
std::chrono::seconds nextPollWait(std::optional<std::chrono::seconds> previous);

inline constexpr std::chrono::seconds kConflictWait{60};

struct PollStep {
  // kUpdates: the list of updates was read; kDown: no usable answer;
  // kRefused: Telegram refuses the token; kConflict: another program reads
  // this bot's updates, or it has a webhook; kTooMany: Telegram asks for a
  // pause.
  enum Outcome { kUpdates, kDown, kRefused, kConflict, kTooMany } outcome = kUpdates;
  // The wait before the next poll: none for kUpdates, nothing at all for
  // kRefused, which polls no more.
  std::optional<std::chrono::seconds> wait;
  // The wait after the last of the polls in a row without a usable answer,
  // which the next such poll doubles; nothing once one was usable.
  std::optional<std::chrono::seconds> failures;
};

// The step after `reply`, when the update list it carried `usable` (read
// whole: see readUpdates) and the polls before it in a row without a usable
// answer last waited `failures`.
PollStep nextPollStep(const BotApiReply& reply, bool usable,
                      std::optional<std::chrono::seconds> failures);

#endif  // KESTREL_CONTROL_POLL_STEP_H_
