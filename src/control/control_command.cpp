/*
 * Reads a chat message into a ControlCommand and writes one back as text. The message is split at
 * blanks, its first word picks the command, and the remaining words are checked against what that
 * command accepts. Wrong arguments to most commands give kInvalid with a usage line, while text
 * that matches no command keeps the default kHelp.
 */
#include "control/control_command.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "core/whole_number.h"

namespace {

// The pieces are views into `text`, which has to outlive them. None is ever empty, so runs of
// blanks add nothing.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
    size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n') ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// Changes only A to Z, whatever the locale; other bytes, such as those of UTF-8 letters, pass
// through.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  return out;
}

const char* nameOf(ControlCommand::Kind kind) {
  switch (kind) {
    case ControlCommand::kStatus: return "/status";
    case ControlCommand::kLog: return "/log";
    case ControlCommand::kStart: return "/start";
    case ControlCommand::kStop: return "/stop";
    case ControlCommand::kRestart: return "/restart";
    case ControlCommand::kPair: return "/pair";
    case ControlCommand::kHelp:
    case ControlCommand::kInvalid: break;
  }
  return "/help";
}

// Two selectors, kestrel and osprey, give "kestrel|osprey", and with `withAll`
// "kestrel|osprey|all".
std::string joined(const std::vector<std::string>& selectors, bool withAll) {
  std::string text;
  for (const std::string& selector : selectors) text += (text.empty() ? "" : "|") + selector;
  return withAll ? text + "|all" : text;
}

ControlCommand invalid(std::string usage) {
  ControlCommand command;
  command.kind = ControlCommand::kInvalid;
  command.usage = std::move(usage);
  return command;
}

}  // namespace

ControlCommand parseCommand(std::string_view text, const std::vector<std::string>& selectors) {
  std::vector<std::string_view> parts = words(text);
  ControlCommand command;
  if (parts.empty() || parts[0][0] != '/') return command;
  // Without an '@', find() gives npos and substr() keeps the whole word.
  std::string name = lower(parts[0].substr(0, parts[0].find('@')));
  auto isBot = [&](const std::string& word) {
    return std::find(selectors.begin(), selectors.end(), word) != selectors.end();
  };
  // Lowercased before it is compared with the selectors as they stand, so a selector needs to be
  // in lowercase to match.
  std::string target = parts.size() > 1 ? lower(parts[1]) : "";
  // With extra words, /status matches no branch and ends as kHelp.
  if (name == "/status" && parts.size() == 1) {
    command.kind = ControlCommand::kStatus;
  } else if (name == "/log") {
    std::string usage = "/log " + joined(selectors, false) + " [1-" +
                        std::to_string(kMostLogLines) + "]";
    if (parts.size() < 2 || parts.size() > 3 || !isBot(target)) return invalid(usage);
    command.kind = ControlCommand::kLog;
    command.target = target;
    command.lines = kDefaultLogLines;
    if (parts.size() == 3) {
      // The int maximum as upper bound keeps the cast below in range. Larger numbers are refused,
      // but those merely above kMostLogLines are cut down: 500 becomes 50.
      std::optional<uint64_t> lines =
          parseWholeNumber(parts[2], std::numeric_limits<int>::max());
      if (!lines || *lines < 1) return invalid(usage);
      command.lines = std::min(static_cast<int>(*lines), kMostLogLines);
    }
  } else if (name == "/start" || name == "/stop" || name == "/restart") {
    // "/start" alone is what Telegram sends when a chat with the bot opens.
    if (name == "/start" && parts.size() == 1) return command;
    if (parts.size() != 2 || (!isBot(target) && target != "all")) {
      return invalid(name + " " + joined(selectors, true));
    }
    command.kind = name == "/start" ? ControlCommand::kStart
                   : name == "/stop" ? ControlCommand::kStop
                                     : ControlCommand::kRestart;
    command.target = target;
  } else if (name == "/pair") {
    if (parts.size() != 2) return invalid("/pair KODE");
    command.kind = ControlCommand::kPair;
    // Taken from the original word, not from `target`, so the code keeps its upper and lower case.
    command.code = std::string(parts[1]);
  }
  return command;
}

// Appends only the target and, for kLog, the line count, as in "/log kestrel 20"; a /pair comes
// out without its code.
std::string commandText(const ControlCommand& command) {
  std::string text = nameOf(command.kind);
  if (!command.target.empty()) text += " " + command.target;
  if (command.kind == ControlCommand::kLog) text += " " + std::to_string(command.lines);
  return text;
}
