/*
 * Checks the reader and the writer of the options file on strings alone, without a file on disk.
 * Hand-typed texts go through parseOptions and are compared with the options they must give, or
 * with the number and wording of the line that must be refused. Round trips through formatOptions
 * and back guard that the two agree on every key, and whole expected texts pin the exact form of
 * what is written. The tests share one pair of selectors, so a section for any other bot counts as
 * not understood.
 */
#include "options/launcher_options.h"

#include <gtest/gtest.h>

namespace {

// formatOptions writes the bots in this order, and the exact texts compared in the last test
// depend on it.
const std::vector<std::string> kSelectors = {"kestrel", "osprey"};

// The expected BotOptions are filled by position: autoRestart, autoStart, silenceMinutes,
// restartWhenSilent, stopTimeoutSeconds. So {false, false, 0, false, 45} is a stop timeout of 45
// seconds with all else off, and {} is the defaults with a timeout of 10. A field inserted in the
// middle of BotOptions would shift these values.
TEST(LauncherOptionsTest, ReadsWhatNotepadAndPeopleWrite) {
  struct Case {
    const char* name;
    std::string text;
    BotOptions kestrel, osprey;
  } cases[] = {
      {"empty", "", {}, {}},
      {"as written", formatOptions({{{"kestrel", {true, false}}, {"osprey", {false, true}}}},
                                   kSelectors),
       {true, false}, {false, true}},
      {"Notepad: BOM and CRLF",
       "\xEF\xBB\xBF; mine\r\n[osprey]\r\nauto_start=TRUE\r\n\r\n[kestrel]\r\nauto_restart = True\r\n",
       {true, false}, {false, true}},
      {"blanks and comments",
       "  # note\n[kestrel]\n\tauto_restart\t=\ttrue  \n  ; auto_start=maybe\n[launcher]\n",
       {true, false}, {}},
      {"a section twice, each key once", "[kestrel]\nauto_start=true\n[kestrel]\nauto_restart=true\n",
       {true, true}, {}},
      {"no line end at the end", "[osprey]\nauto_restart=false", {}, {}},
      {"the silence watch",
       "[kestrel]\nsilence_minutes = 30\nrestart_when_silent=True\n[osprey]\nsilence_minutes=1440\n",
       {false, false, 30, true}, {false, false, 1440, false}},
      {"the silence watch off", "[kestrel]\nsilence_minutes=0\nrestart_when_silent=false\n", {}, {}},
      {"the silence watch as written",
       formatOptions({{{"kestrel", {true, false, 7, true}}, {"osprey", {false, false, 0, true}}}},
                     kSelectors),
       {true, false, 7, true}, {false, false, 0, true}},
      {"the stop timeout", "[kestrel]\nstop_timeout = 0\n[osprey]\nstop_timeout=300\n",
       {false, false, 0, false, 0}, {false, false, 0, false, 300}},
      {"the stop timeout as written",
       formatOptions({{{"kestrel", {false, false, 0, false, 45}}, {"osprey", {}}}}, kSelectors),
       {false, false, 0, false, 45}, {}},
  };
  LauncherOptions alerts;
  OptionsLineError error;
  ASSERT_TRUE(parseOptions("[launcher]\ntelegram_alerts = TRUE\n", kSelectors, &alerts, &error));
  EXPECT_TRUE(alerts.telegramAlerts);
  // formatOptions returns a finished string before parseOptions starts to fill the same object, so
  // alerts can be both source and target.
  ASSERT_TRUE(parseOptions(formatOptions(alerts, kSelectors), kSelectors, &alerts, &error));
  EXPECT_TRUE(alerts.telegramAlerts);
  for (const Case& c : cases) {
    // Starts with no bots at all, so the entries looked up below can only come from parseOptions,
    // which must give each selector one even when the text is empty.
    LauncherOptions options;
    OptionsLineError error;
    // Has to stop the test on failure: without entries for the bots, the at() calls below would
    // throw and hide the line that was refused.
    ASSERT_TRUE(parseOptions(c.text, kSelectors, &options, &error))
        << c.name << ": line " << error.number << " " << error.text;
    EXPECT_EQ(options.bots.at("kestrel"), c.kestrel) << c.name;
    EXPECT_EQ(options.bots.at("osprey"), c.osprey) << c.name;
    // Catches an entry added beyond the two selectors.
    EXPECT_EQ(options.bots.size(), 2u) << c.name;
  }
}

TEST(LauncherOptionsTest, NamesTheFirstLineItDoesNotUnderstand) {
  struct Case {
    std::string text;
    int number;
    // Expected without the line end, so the CRLF case must not carry a trailing "\r".
    std::string line;
  } cases[] = {
      {"[kestrel]\nauto_restrat=true\n", 2, "auto_restrat=true"},
      {"auto_restart=true\n", 1, "auto_restart=true"},  // before any section
      {"[kestrel]\nauto_restart=yes\n", 2, "auto_restart=yes"},
      {"[kestrel]\nauto_restart=\n", 2, "auto_restart="},
      {"[kestrel]\nauto_restart=true\r\nauto_restart=false\r\n", 3, "auto_restart=false"},
      {"; x\n[Kestrel]\n", 2, "[Kestrel]"},
      {"[eagle]\n", 1, "[eagle]"},
      {"[kestrel\n", 1, "[kestrel"},
      {"[launcher]\nauto_start=true\n", 2, "auto_start=true"},
      {"[kestrel]\ntelegram_alerts=true\n", 2, "telegram_alerts=true"},
      {"[launcher]\ntelegram_alerts=true\ntelegram_alerts=true\n", 3, "telegram_alerts=true"},
      {"[osprey]\nstray words\n", 2, "stray words"},
      {"[osprey]\nauto_start=true false\n", 2, "auto_start=true false"},
      {"[kestrel]\nsilence_minutes=1441\n", 2, "silence_minutes=1441"},
      {"[kestrel]\nsilence_minutes=-1\n", 2, "silence_minutes=-1"},
      {"[kestrel]\nsilence_minutes=5m\n", 2, "silence_minutes=5m"},
      {"[kestrel]\nsilence_minutes=true\n", 2, "silence_minutes=true"},
      {"[kestrel]\nsilence_minutes=\n", 2, "silence_minutes="},
      {"[kestrel]\nsilence_minutes=5\nsilence_minutes=5\n", 3, "silence_minutes=5"},
      {"[kestrel]\nrestart_when_silent=5\n", 2, "restart_when_silent=5"},
      {"[launcher]\nsilence_minutes=5\n", 2, "silence_minutes=5"},
      {"[kestrel]\nstop_timeout=301\n", 2, "stop_timeout=301"},
      {"[kestrel]\nstop_timeout=-1\n", 2, "stop_timeout=-1"},
      {"[kestrel]\nstop_timeout=1.5\n", 2, "stop_timeout=1.5"},
      {"[kestrel]\nstop_timeout=10s\n", 2, "stop_timeout=10s"},
      {"[kestrel]\nstop_timeout=false\n", 2, "stop_timeout=false"},
      {"[kestrel]\nstop_timeout=\n", 2, "stop_timeout="},
      {"[kestrel]\nstop_timeout=5\nstop_timeout=5\n", 3, "stop_timeout=5"},
      {"[launcher]\nstop_timeout=5\n", 2, "stop_timeout=5"},
  };
  for (const Case& c : cases) {
    LauncherOptions options = defaultOptions(kSelectors);
    // Differs from the default on purpose: if a failed parse reset the object to the defaults, the
    // last check of the loop would see false.
    options.bots["kestrel"].autoStart = true;
    OptionsLineError error;
    EXPECT_FALSE(parseOptions(c.text, kSelectors, &options, &error)) << c.text;
    EXPECT_EQ(error.number, c.number) << c.text;
    EXPECT_EQ(error.text, c.line) << c.text;
    // Nothing half read.
    EXPECT_TRUE(options.bots.at("kestrel").autoStart) << c.text;
  }
}

// Blanks around the token and the ids are dropped, and an id given twice counts once, at its first
// place: "111, 2222 ,111" becomes {111, 2222}.
TEST(LauncherOptionsTest, TheControlBotsSectionIsReadAndWrittenWithoutShowingItsToken) {
  LauncherOptions options;
  OptionsLineError error;
  ASSERT_TRUE(parseOptions("[telegram_control]\nbot_token = 42:AAH-x_y \nusers= 111, 2222 ,111\n"
                           "on=TRUE\n",
                           kSelectors, &options, &error));
  EXPECT_EQ(options.control, (ControlOptions{"42:AAH-x_y", {111, 2222}, true}));
  std::string written = formatOptions(options, kSelectors);
  EXPECT_NE(written.find("[telegram_control]\nbot_token=42:AAH-x_y\nusers=111,2222\non=true\n"),
            std::string::npos)
      << written;
  LauncherOptions again;
  ASSERT_TRUE(parseOptions(written, kSelectors, &again, &error));
  // Compares the bots and the alerts too, so the control section must not disturb the others on
  // the way through the file.
  EXPECT_EQ(again, options);
  // Never set up: the file stays as it always was.
  EXPECT_EQ(formatOptions(defaultOptions(kSelectors), kSelectors).find("telegram_control"),
            std::string::npos);
  // An empty list of users is allowed, unlike an empty item between commas. again still holds the
  // token and users of the read before, so this also shows that a successful parse replaces the
  // old options instead of adding to them.
  ASSERT_TRUE(parseOptions("[telegram_control]\nusers=\n", kSelectors, &again, &error));
  EXPECT_EQ(again.control, ControlOptions());

  struct Case {
    std::string text;
    int number;
    // A bot_token line is reported with *** for its value in whichever section it stands, and
    // without the blank in front of it.
    std::string line;
  } refused[] = {
      {"[telegram_control]\nusers=12,abc\n", 2, "users=12,abc"},
      {"[telegram_control]\nusers=12,,13\n", 2, "users=12,,13"},
      {"[telegram_control]\nusers=-5\n", 2, "users=-5"},
      {"[telegram_control]\nusers=0\n", 2, "users=0"},
      {"[telegram_control]\non=yes\n", 2, "on=yes"},
      {"[telegram_control]\nchat=5\n", 2, "chat=5"},
      // A token twice: the line is named, the token is not shown.
      {"[telegram_control]\nbot_token=1:SECRET\n bot_token=2:SECRET\n", 3, "bot_token=***"},
      {"[launcher]\nbot_token=1:SECRET\n", 2, "bot_token=***"},
  };
  for (const Case& c : refused) {
    EXPECT_FALSE(parseOptions(c.text, kSelectors, &options, &error)) << c.text;
    EXPECT_EQ(error.number, c.number) << c.text;
    EXPECT_EQ(error.text, c.line) << c.text;
  }
}

// One object is changed step by step, so each expected text also carries the changes before it,
// such as osprey's auto_restart=true. The two basic flags are written even when false.
TEST(LauncherOptionsTest, WritesEveryOptionOfEveryBot) {
  LauncherOptions options = defaultOptions(kSelectors);
  options.bots["osprey"].autoRestart = true;
  EXPECT_EQ(formatOptions(options, kSelectors),
            "; Kestrel Launcher options\n[kestrel]\nauto_restart=false\nauto_start=false\n"
            "[osprey]\nauto_restart=true\nauto_start=false\n[launcher]\ntelegram_alerts=false\n");
  // The silence watch's keys only where they are not off: a file that
  // never had them keeps its form.
  options.bots["kestrel"].silenceMinutes = 30;
  // Each silence key is written on its own account: kestrel has only the minutes here and osprey
  // only the restart.
  options.bots["osprey"].restartWhenSilent = true;
  EXPECT_EQ(formatOptions(options, kSelectors),
            "; Kestrel Launcher options\n[kestrel]\nauto_restart=false\nauto_start=false\n"
            "silence_minutes=30\n[osprey]\nauto_restart=true\nauto_start=false\n"
            "restart_when_silent=true\n[launcher]\ntelegram_alerts=false\n");
  // Likewise the stop timeout, only where it is not the default.
  options.bots["kestrel"].silenceMinutes = 0;
  options.bots["osprey"].restartWhenSilent = false;
  // Zero is a real setting for the stop timeout, not its default of 10. Were it left out of the
  // file, the next read would turn it back into 10.
  options.bots["osprey"].stopTimeoutSeconds = 0;
  EXPECT_EQ(formatOptions(options, kSelectors),
            "; Kestrel Launcher options\n[kestrel]\nauto_restart=false\nauto_start=false\n"
            "[osprey]\nauto_restart=true\nauto_start=false\nstop_timeout=0\n"
            "[launcher]\ntelegram_alerts=false\n");
}

}  // namespace
