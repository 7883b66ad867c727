/*
 * Runs a table of chat texts through parseCommand and compares the kind, target, line count and
 * normalised text of each result. Valid commands are compared by commandText and kInvalid ones by
 * their usage, so one column serves both. The pairing code and changesABot have no column and are
 * checked after the loop.
 */
#include "control/control_command.h"

#include <gtest/gtest.h>

namespace {

// Usage texts join the names in this order, as in kestrel|osprey.
const std::vector<std::string> kSelectors = {"kestrel", "osprey"};

// The /log rows pin its count: left out it is 20, and 500 is cut to 50, while 0, -1, 5x and a
// number too large for a 32-bit int are refused. /log does not take "all", though /start and
// /restart do.
TEST(ControlCommandTest, ReadsEachCommandAndRefusesWhatIsMisspelt) {
  struct Case {
    const char* text;
    ControlCommand::Kind kind;
    // In lower case as in kSelectors, however it was typed; empty for kInvalid.
    const char* target;
    // 0 for everything but a valid /log.
    int lines;
    const char* logged;  // commandText, or the usage of kInvalid
  } cases[] = {
      {"/status", ControlCommand::kStatus, "", 0, "/status"},
      {"/status@kestrel_ctl_bot", ControlCommand::kStatus, "", 0, "/status"},
      {"/log kestrel", ControlCommand::kLog, "kestrel", 20, "/log kestrel 20"},
      {"/log Osprey 5", ControlCommand::kLog, "osprey", 5, "/log osprey 5"},
      {"/log osprey 500", ControlCommand::kLog, "osprey", 50, "/log osprey 50"},
      {"/log osprey 0", ControlCommand::kInvalid, "", 0, "/log kestrel|osprey [1-50]"},
      {"/log osprey 5x", ControlCommand::kInvalid, "", 0, "/log kestrel|osprey [1-50]"},
      {"/log osprey -1", ControlCommand::kInvalid, "", 0, "/log kestrel|osprey [1-50]"},
      {"/log osprey 99999999999", ControlCommand::kInvalid, "", 0, "/log kestrel|osprey [1-50]"},
      {"/log all", ControlCommand::kInvalid, "", 0, "/log kestrel|osprey [1-50]"},
      {"/start kestrel", ControlCommand::kStart, "kestrel", 0, "/start kestrel"},
      {"  /START   all ", ControlCommand::kStart, "all", 0, "/start all"},
      {"/stop@kestrel_ctl_bot osprey", ControlCommand::kStop, "osprey", 0, "/stop osprey"},
      {"/restart all", ControlCommand::kRestart, "all", 0, "/restart all"},
      {"/stop", ControlCommand::kInvalid, "", 0, "/stop kestrel|osprey|all"},
      {"/stop eagle", ControlCommand::kInvalid, "", 0, "/stop kestrel|osprey|all"},
      {"/restart kestrel now", ControlCommand::kInvalid, "", 0, "/restart kestrel|osprey|all"},
      // What Telegram sends when a chat with the bot opens.
      {"/start", ControlCommand::kHelp, "", 0, "/help"},
      {"/pair 493221", ControlCommand::kPair, "", 0, "/pair"},
      {"/pair", ControlCommand::kInvalid, "", 0, "/pair KODE"},
      {"/help", ControlCommand::kHelp, "", 0, "/help"},
      {"hello", ControlCommand::kHelp, "", 0, "/help"},
      {"", ControlCommand::kHelp, "", 0, "/help"},
      {"/rm -rf /", ControlCommand::kHelp, "", 0, "/help"},
  };
  for (const Case& c : cases) {
    ControlCommand command = parseCommand(c.text, kSelectors);
    EXPECT_EQ(command.kind, c.kind) << c.text;
    EXPECT_EQ(command.target, c.target) << c.text;
    EXPECT_EQ(command.lines, c.lines) << c.text;
    EXPECT_EQ(command.kind == ControlCommand::kInvalid ? command.usage : commandText(command),
              c.logged)
        << c.text;
  }
  // commandText gives a bare "/pair", so the table cannot show that the code was read.
  EXPECT_EQ(parseCommand("/pair 493221", kSelectors).code, "493221");
  EXPECT_TRUE(parseCommand("/restart all", kSelectors).changesABot());
  EXPECT_FALSE(parseCommand("/log kestrel", kSelectors).changesABot());
}

}  // namespace
