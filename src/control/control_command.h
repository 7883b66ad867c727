// What a paired user asks of the launcher, read from a message's text:
//   /status, /log <bot> [N], /start|/stop|/restart <bot>|all, /pair <code>,
//   /help; anything else is asked for the list of commands.
// Telegram lets a command name its bot ("/stop@my_bot kestrel"); that part
// is ignored.
#ifndef KESTREL_CONTROL_CONTROL_COMMAND_H_
#define KESTREL_CONTROL_CONTROL_COMMAND_H_

#include <string>
#include <string_view>
#include <vector>

struct ControlCommand {
  enum Kind { kHelp, kStatus, kLog, kStart, kStop, kRestart, kPair, kInvalid } kind = kHelp;
  // kLog: a bot's selector; kStart, kStop, kRestart: a selector or "all".
  std::string target;
  int lines = 0;      // kLog: how many, from 1 to kMostLogLines
  std::string code;   // kPair: what follows it
  std::string usage;  // kInvalid: how the command is written
  // Whether it changes a bot, and so is logged with who asked.
  bool changesABot() const { return kind == kStart || kind == kStop || kind == kRestart; }
};

inline constexpr int kDefaultLogLines = 20;
inline constexpr int kMostLogLines = 50;

// `selectors`: the bots' selectors, in the table's order.
ControlCommand parseCommand(std::string_view text, const std::vector<std::string>& selectors);

// "/stop kestrel", as the command is logged and confirmed.
std::string commandText(const ControlCommand& command);

#endif  // KESTREL_CONTROL_CONTROL_COMMAND_H_
