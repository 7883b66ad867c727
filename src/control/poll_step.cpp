/*
 * Turns one getUpdates reply into the next step, testing in turn for a usable list, a refused
 * token, a conflict and a rate limit, and taking whatever is left as a failure.
 */
#include "control/poll_step.h"

#include <algorithm>

namespace {

constexpr std::chrono::seconds kLongestPollWait{60};

// Telegram answers 404 for a token that is not even well formed.
bool tokenRefused(const BotApiReply& reply) {
  return reply.kind == BotApiReply::kRefused && (reply.status == 401 || reply.status == 404);
}

}  // namespace

std::chrono::seconds nextPollWait(std::optional<std::chrono::seconds> previous) {
  if (!previous) return std::chrono::seconds(1);
  // Gives 1, 2, 4, 8, 16, 32 and then 60 s, as 64 is cut to the limit.
  return std::min(*previous * 2, kLongestPollWait);
}

PollStep nextPollStep(const BotApiReply& reply, bool usable,
                      std::optional<std::chrono::seconds> failures) {
  PollStep step;
  if (reply.kind == BotApiReply::kOk && usable) {
    step.wait = std::chrono::seconds(0);
    return step;
  }
  if (tokenRefused(reply)) {
    // Nothing will change until the user gives another token.
    step.outcome = PollStep::kRefused;
    return step;
  }
  if (reply.kind == BotApiReply::kRefused && reply.status == 409) {
    step.outcome = PollStep::kConflict;
    step.wait = kConflictWait;
    // Passed on undoubled: after a 2 s failure, a 409 keeps 2 s, and the next failure waits 4 s.
    step.failures = failures;
    return step;
  }
  if (reply.kind == BotApiReply::kRefused && reply.status == 429) {
    step.outcome = PollStep::kTooMany;
    // A zero retryAfter still waits a second, or the poller would spin.
    step.wait = std::max(reply.retryAfter, std::chrono::seconds(1));
    step.failures = failures;
    return step;
  }
  step.outcome = PollStep::kDown;
  step.failures = nextPollWait(failures);
  step.wait = step.failures;
  return step;
}
