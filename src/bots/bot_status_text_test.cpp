/*
 * Checks the wording of the status lines on hand-made views, with no bot, process or clock
 * involved. formatUptime is tried first at its three scales, then a table pairs each view with the
 * exact line expected from describeBotStatus, so a change of wording, order or separator fails
 * here.
 */
#include "bots/bot_status_text.h"

#include <gtest/gtest.h>

namespace {

TEST(BotStatusTextTest, EachStateAsTheDashboardShowsIt) {
  EXPECT_EQ(formatUptime(7), "0m 07s");
  EXPECT_EQ(formatUptime(3600), "1h 00m");
  EXPECT_EQ(formatUptime(93784), "1d 02h");

  BotProcess::Exit crashed{1, std::nullopt, 0, false, 5};
  // Carries signal 9 just as `killed` does and differs only in the asked flag, which shows that
  // the flag decides the wording.
  BotProcess::Exit stopped{std::nullopt, 9, 0, true, 5};
  BotProcess::Exit killed{std::nullopt, 9, 0, false, 5};
  BotProcess::Exit unknown{std::nullopt, std::nullopt, 0, false, 5};
  // The views are filled by position, so a field added to or moved in BotStatusView shifts the
  // values here; `stopping` comes last and may be left out, as it defaults to false. The numbers
  // also pin the rounding: 0.66 becomes 0.7%, while 779 s of silence is cut to 12m.
  struct Case {
    BotStatusView view;
    const char* text;
  } cases[] = {
      {{"Kestrel", 4242, 3600, 48234496, 0.66, std::nullopt, std::nullopt, 2, crashed, "07:59:58"},
       "Kestrel: RUNNING \xC2\xB7 PID 4242 \xC2\xB7 up 1h 00m \xC2\xB7 46 MB \xC2\xB7 0.7% CPU "
       "\xC2\xB7 restarts 2 \xC2\xB7 last: exit 1 at 07:59:58"},
      {{"Osprey", 7, 65, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0, std::nullopt, ""},
       "Osprey: RUNNING \xC2\xB7 PID 7 \xC2\xB7 up 1m 05s"},
      {{"Osprey", 7, 7500, std::nullopt, std::nullopt, 779, std::nullopt, 0, std::nullopt, ""},
       "Osprey: RUNNING \xC2\xB7 PID 7 \xC2\xB7 up 2h 05m \xC2\xB7 silent 12m"},
      {{"Osprey", std::nullopt, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0, crashed, "07:59:58"},
       "Osprey: STOPPED \xC2\xB7 exit 1 at 07:59:58"},
      {{"Osprey", std::nullopt, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0, stopped, "08:00:00"},
       "Osprey: STOPPED \xC2\xB7 stopped at 08:00:00"},
      {{"Kestrel", std::nullopt, 0, std::nullopt, std::nullopt, std::nullopt, 4, 3, killed, "08:00:01"},
       "Kestrel: RESTART in 4 s \xC2\xB7 restarts 3 \xC2\xB7 last: killed by signal 9 at 08:00:01"},
      {{"Kestrel", std::nullopt, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0,
        std::nullopt, ""},
       "Kestrel: STOPPED"},
      // A run taken over from an earlier launcher, whose end nobody saw.
      {{"Kestrel", std::nullopt, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0,
        unknown, "08:00:02"},
       "Kestrel: STOPPED \xC2\xB7 ended at 08:00:02"},
      {{"Kestrel", 4242, 7500, 48234496, 0.1, std::nullopt, std::nullopt, 0, stopped, "07:00:00",
        true},
       "Kestrel: STOPPING \xC2\xB7 PID 4242 \xC2\xB7 up 2h 05m \xC2\xB7 46 MB \xC2\xB7 0.1% CPU "
       "\xC2\xB7 last: stopped at 07:00:00"},
  };
  // EXPECT_EQ carries on after a mismatch, so one run reports all the lines that differ.
  for (const Case& c : cases) EXPECT_EQ(describeBotStatus(c.view), c.text);
}

}  // namespace
