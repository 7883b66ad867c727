// The launcher's own options, kept in kestrel-launcher.ini in the bots'
// folder (the bots' settings.ini and .env stay the bots' business):
//
//   ; Kestrel Launcher options
//   [kestrel]
//   auto_restart=false
//   auto_start=false
//   silence_minutes=30          (only when set)
//   restart_when_silent=true    (only when set)
//   stop_timeout=10             (only when not 10)
//   [osprey]
//   ...
//   [launcher]
//   telegram_alerts=false
//   [telegram_control]
//   bot_token=123456:ABC...
//   users=111111,222222
//   on=true
//
// The [telegram_control] section is written only once control from
// Telegram has been set up, and holds the control bot's token: the file is
// written for its owner alone, and no line of that section is ever quoted
// in an error with its token.
//
// Every option is off unless the file turns it on. The file is the user's
// as much as the launcher's, so a line the launcher does not understand is
// never skipped or written over: a typo must not silently turn an option
// off.
#ifndef KESTREL_OPTIONS_LAUNCHER_OPTIONS_H_
#define KESTREL_OPTIONS_LAUNCHER_OPTIONS_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

inline constexpr char kOptionsFile[] = "kestrel-launcher.ini";

inline constexpr int kMaxSilenceMinutes = 1440;
// How long a bot asked to stop may take before it is ended by force.
inline constexpr int kDefaultStopTimeoutSeconds = 10;
inline constexpr int kMaxStopTimeoutSeconds = 300;

// The launcher's own Telegram bot, through which paired users control it.
struct ControlOptions {
  std::string botToken;
  std::vector<int64_t> users;  // Telegram user ids, in the order paired
  bool on = false;
  bool operator==(const ControlOptions&) const = default;
};

struct BotOptions {
  bool autoRestart = false;
  bool autoStart = false;
  // The silence watch: minutes from 1 to kMaxSilenceMinutes, 0 for off.
  int silenceMinutes = 0;
  bool restartWhenSilent = false;
  // Seconds from 0 (forced at once) to kMaxStopTimeoutSeconds.
  int stopTimeoutSeconds = kDefaultStopTimeoutSeconds;
  bool operator==(const BotOptions&) const = default;
};

// Each bot's options by its selector (every bot the launcher knows has an
// entry), and the launcher-wide ones.
struct LauncherOptions {
  std::map<std::string, BotOptions> bots;
  bool telegramAlerts = false;
  ControlOptions control;
  bool operator==(const LauncherOptions&) const = default;
};

// All off, for the bots with these selectors.
LauncherOptions defaultOptions(const std::vector<std::string>& selectors);

// A line of the file that was not understood.
struct OptionsLineError {
  int number = 0;     // from 1
  std::string text;   // the line as it stands, without its line end
};

// Reads the file's text: blank lines and comments (";" or "#"), the
// sections of the bots in `selectors`, "[launcher]" and
// "[telegram_control]", in a bot's section "auto_restart", "auto_start",
// "restart_when_silent", "silence_minutes" and "stop_timeout", in
// "[launcher]" "telegram_alerts", in "[telegram_control]" "on", each once,
// set to "true" or "false" in any case, or for "silence_minutes" to a whole
// number from 0 to kMaxSilenceMinutes and for "stop_timeout" from 0 to
// kMaxStopTimeoutSeconds, and there also "bot_token" (any text) and "users"
// (numeric ids separated by commas, or nothing); blanks around "=" and the
// value are allowed. CRLF line ends and a UTF-8 byte-order mark are allowed.
// Returns false and the first line it does not understand in *error.
bool parseOptions(std::string_view text, const std::vector<std::string>& selectors,
                  LauncherOptions* options, OptionsLineError* error);

// The file's text for `options`, bots in the order of `selectors`. The
// silence watch's keys are written only where they are not off, and the
// stop timeout only where it is not the default, so that the file of a
// launcher that does not use them stays as it always was.
std::string formatOptions(const LauncherOptions& options,
                          const std::vector<std::string>& selectors);

#endif  // KESTREL_OPTIONS_LAUNCHER_OPTIONS_H_
