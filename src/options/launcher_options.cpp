/*
 * Reads and writes the launcher's options as text in sections: one per bot selector, one for the
 * launcher and one for Telegram control. Parsing starts from the defaults, walks the text line by
 * line and stops at the first line it cannot accept, handing back that line and its number. The
 * result is built in a local copy and replaces the caller's options only when the whole text was
 * accepted. Formatting writes the same keys, leaving out some that hold their usual values.
 */
#include "options/launcher_options.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <utility>

#include "core/whole_number.h"

namespace {

// Only spaces and tabs count as blanks. The result is a view into the caller's text, and text of
// blanks alone gives an empty view.
std::string_view trimBlanks(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// Numeric Telegram ids, separated by commas; nothing is no id.
bool readIds(std::string_view text, std::vector<int64_t>* ids) {
  // Collected apart, so that *ids keeps its old content when a later item is refused.
  std::vector<int64_t> read;
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view item = trimBlanks(text.substr(0, comma));
    // Without a comma the rest of the text is the last item. A comma at the very end leaves
    // nothing to read, so "12," gives just 12.
    text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
    // 18 digits always fit an int64_t, whose largest value has 19.
    if (item.size() > 18) return false;
    std::optional<uint64_t> number = parseWholeNumber(item, std::numeric_limits<int64_t>::max());
    if (!number || *number == 0) return false;
    int64_t id = static_cast<int64_t>(*number);
    // A repeated id is dropped and the first place kept: "7, 8,7" gives 7 and 8.
    if (std::find(read.begin(), read.end(), id) == read.end()) read.push_back(id);
  }
  *ids = std::move(read);
  return true;
}

// Takes "true" and "false" in any mix of cases and leaves *value alone for other text, such as "1"
// or "yes".
bool readBoolean(std::string_view text, bool* value) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  if (lower == "true" || lower == "false") {
    *value = lower == "true";
    return true;
  }
  return false;
}

}  // namespace

// The entries made here also decide which bot sections parseOptions() accepts.
LauncherOptions defaultOptions(const std::vector<std::string>& selectors) {
  LauncherOptions options;
  for (const std::string& selector : selectors) options.bots[selector] = BotOptions();
  return options;
}

// On failure *options stays as it was and *error is filled; on success *error is not touched.
bool parseOptions(std::string_view text, const std::vector<std::string>& selectors,
                  LauncherOptions* options, OptionsLineError* error) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  // Left in place, the mark would become part of the first line, which would then no longer start
  // with '[' or ';'.
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text.remove_prefix(kByteOrderMark.size());
  }
  LauncherOptions read = defaultOptions(selectors);
  BotOptions* section = nullptr;
  bool inLauncherSection = false;
  bool inControlSection = false;
  // Keyed by section name as well as key, so opening a section a second time does not allow a key
  // to be repeated, while two bots may both set auto_start.
  std::set<std::pair<std::string, std::string>> seen;
  std::string sectionName;
  int number = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Blank and comment lines count too, so the number in an error matches what an editor shows,
    // starting at 1.
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Captures by reference, so it reports the line and number current when it is called;
    // returning false lets callers write "return refuse()".
    auto refuse = [&] {
      // The control bot's token must never be quoted in an error, wherever
      // its line was put.
      std::string_view shown = line;
      // Compares just the first nine characters, so a token line that lacks its equals sign is
      // masked too.
      if (trimBlanks(line).substr(0, 9) == "bot_token") shown = "bot_token=***";
      *error = {number, std::string(shown)};
      return false;
    };
    std::string_view content = trimBlanks(line);
    if (content.empty() || content[0] == ';' || content[0] == '#') continue;
    if (content.front() == '[') {
      // This also refuses a lone "[", so the size is at least 2 when the brackets are taken off
      // below.
      if (content.back() != ']') return refuse();
      sectionName = std::string(content.substr(1, content.size() - 2));
      // find() adds nothing for an unknown name, and section then points into read, whose bots
      // gain no entries during the loop.
      auto bot = read.bots.find(sectionName);
      section = bot == read.bots.end() ? nullptr : &bot->second;
      inLauncherSection = sectionName == "launcher";
      inControlSection = sectionName == "telegram_control";
      if (!section && !inLauncherSection && !inControlSection) return refuse();
      continue;
    }
    // The first equals sign splits the line, so a value may contain more of them. A setting before
    // any section is refused.
    size_t equals = content.find('=');
    if (equals == std::string_view::npos || (!section && !inLauncherSection && !inControlSection)) {
      return refuse();
    }
    std::string key(trimBlanks(content.substr(0, equals)));
    std::string_view value = trimBlanks(content.substr(equals + 1));
    if (!seen.insert({sectionName, key}).second) return refuse();
    if (inControlSection) {
      if (key == "bot_token") {
        read.control.botToken = std::string(value);
      } else if (key == "users") {
        if (!readIds(value, &read.control.users)) return refuse();
      } else if (key != "on" || !readBoolean(value, &read.control.on)) {
        return refuse();
      }
      continue;
    }
    if (!inLauncherSection && (key == "silence_minutes" || key == "stop_timeout")) {
      bool minutes = key == "silence_minutes";
      // This number hides the line counter inside the block, but refuse() captured the outer one
      // and still reports the line.
      std::optional<uint64_t> number =
          parseWholeNumber(value, minutes ? kMaxSilenceMinutes : kMaxStopTimeoutSeconds);
      if (!number) return refuse();
      (minutes ? section->silenceMinutes : section->stopTimeoutSeconds) = static_cast<int>(*number);
      continue;
    }
    // Stays null for a key the section does not know. In the branches for bots section is set,
    // since lines outside the known sections were refused above.
    bool* flag = nullptr;
    if (inLauncherSection) {
      if (key == "telegram_alerts") flag = &read.telegramAlerts;
    } else if (key == "auto_restart") {
      flag = &section->autoRestart;
    } else if (key == "auto_start") {
      flag = &section->autoStart;
    } else if (key == "restart_when_silent") {
      flag = &section->restartWhenSilent;
    }
    // The null test must come first, because readBoolean() writes through the pointer.
    if (!flag || !readBoolean(value, flag)) return refuse();
  }
  *options = std::move(read);
  return true;
}

// Follows the order of selectors: one without an entry is written with defaults, and an entry
// whose selector is not listed is left out.
std::string formatOptions(const LauncherOptions& options,
                          const std::vector<std::string>& selectors) {
  std::string text = "; Kestrel Launcher options\n";
  for (const std::string& selector : selectors) {
    auto bot = options.bots.find(selector);
    BotOptions values = bot == options.bots.end() ? BotOptions() : bot->second;
    text += "[" + selector + "]\n";
    text += std::string("auto_restart=") + (values.autoRestart ? "true" : "false") + "\n";
    text += std::string("auto_start=") + (values.autoStart ? "true" : "false") + "\n";
    // A key left out reads back as the default of BotOptions, so leaving it out keeps the value
    // only while that default is what is skipped here.
    if (values.silenceMinutes > 0) {
      text += "silence_minutes=" + std::to_string(values.silenceMinutes) + "\n";
    }
    if (values.restartWhenSilent) text += "restart_when_silent=true\n";
    if (values.stopTimeoutSeconds != kDefaultStopTimeoutSeconds) {
      text += "stop_timeout=" + std::to_string(values.stopTimeoutSeconds) + "\n";
    }
  }
  text += std::string("[launcher]\ntelegram_alerts=") + (options.telegramAlerts ? "true" : "false") +
          "\n";
  // Files of launchers that never set up control stay as they were.
  if (options.control == ControlOptions()) return text;
  // Once any control value differs from its default, all three keys are written; an empty "users="
  // reads back as no ids.
  text += "[telegram_control]\nbot_token=" + options.control.botToken + "\nusers=";
  for (size_t i = 0; i < options.control.users.size(); ++i) {
    text += (i > 0 ? "," : "") + std::to_string(options.control.users[i]);
  }
  text += std::string("\non=") + (options.control.on ? "true" : "false") + "\n";
  return text;
}
