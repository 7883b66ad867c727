/*
 * Checks nextPollStep() against a table: each row gives a reply, whether its list was usable and
 * the failure wait before it, and names the outcome, wait and failure wait expected after it. The
 * rows need no network, clock or thread, and none depends on another, since the function keeps no
 * state.
 */
#include "control/poll_step.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// The default of 0 s stands for a reply that asks for no pause.
BotApiReply reply(BotApiReply::Kind kind, unsigned status, std::chrono::seconds retryAfter = 0s) {
  BotApiReply r;
  r.kind = kind;
  r.status = status;
  r.retryAfter = retryAfter;
  return r;
}

TEST(PollStepTest, EachReplyDecidesTheWaitBeforeTheNextPoll) {
  using S = std::optional<std::chrono::seconds>;
  const BotApiReply ok = reply(BotApiReply::kOk, 200);
  const BotApiReply none = reply(BotApiReply::kNoAnswer, 0);
  struct Case {
    const char* name;
    BotApiReply reply;
    bool usable;
    S failures;  // before
    PollStep::Outcome outcome;
    // Nothing means that polling ends, while 0 s means polling again at once; comparing optionals
    // keeps the two apart.
    S wait;
    S failuresAfter;
  } cases[] = {
      {"updates: at once, and the failures forgotten", ok, true, 8s, PollStep::kUpdates, 0s,
       std::nullopt},
      {"a 200 without a usable list waits as a failure does", ok, false, std::nullopt,
       PollStep::kDown, 1s, 1s},
      {"and longer each time", ok, false, 4s, PollStep::kDown, 8s, 8s},
      {"no answer", none, false, std::nullopt, PollStep::kDown, 1s, 1s},
      {"no answer, up to a minute", none, false, 60s, PollStep::kDown, 60s, 60s},
      {"a server error", reply(BotApiReply::kRefused, 502), false, 2s, PollStep::kDown, 4s, 4s},
      {"a revoked token polls no more", reply(BotApiReply::kRefused, 401), false, std::nullopt,
       PollStep::kRefused, std::nullopt, std::nullopt},
      {"nor does a malformed one", reply(BotApiReply::kRefused, 404), false, 2s,
       PollStep::kRefused, std::nullopt, std::nullopt},
      {"a conflict waits a minute", reply(BotApiReply::kRefused, 409), false, 2s,
       PollStep::kConflict, 60s, 2s},
      {"too many requests waits what Telegram asks", reply(BotApiReply::kRefused, 429, 7s), false,
       2s, PollStep::kTooMany, 7s, 2s},
      {"or a second when it asks nothing", reply(BotApiReply::kRefused, 429), false, std::nullopt,
       PollStep::kTooMany, 1s, std::nullopt},
  };
  for (const Case& c : cases) {
    PollStep step = nextPollStep(c.reply, c.usable, c.failures);
    // EXPECT rather than ASSERT lets the rows after a failed one still run, and the name tells
    // which row it was.
    EXPECT_EQ(step.outcome, c.outcome) << c.name;
    EXPECT_EQ(step.wait, c.wait) << c.name;
    EXPECT_EQ(step.failures, c.failuresAfter) << c.name;
  }
}

}  // namespace
