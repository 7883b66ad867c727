// /api/options: GET hands out the options in force and whether the launcher
// starts with Windows; POST changes any of them, saves them and applies
// them at once.
#ifndef KESTREL_OPTIONS_OPTIONS_ENDPOINT_H_
#define KESTREL_OPTIONS_OPTIONS_ENDPOINT_H_

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/activity_log.h"
#include "core/http_types.h"
#include "options/options_store.h"

// What the options act on, given by the launcher that wires them.
struct OptionsHooks {
  // Each bot's display name by its selector, for the messages.
  std::map<std::string, std::string> botNames;
  // Makes saved options count (the bots' auto-restart, silence watch and
  // stop timeout).
  std::function<void(const LauncherOptions&)> apply;
  // Whether the launcher starts with Windows; nothing where that is not
  // available.
  std::function<std::optional<bool>()> startWithWindows;
  std::function<bool(bool on, std::string* error)> setStartWithWindows;
  // Why Telegram alerts cannot go out ("BOT_TOKEN", ...), or empty.
  std::function<std::string()> missingTelegramSetting;
};

// A POST body, read: the bots' changes and the start with Windows.
struct OptionsChange {
  OptionsEdit options;
  std::optional<bool> startWithWindows;
};

// Reads a POST body: one JSON object whose members are bot selectors
// (objects of "autoRestart", "autoStart" and "restartWhenSilent" booleans,
// "silenceMinutes", a whole number from 0 to kMaxSilenceMinutes, and
// "stopTimeoutSeconds", one from 0 to kMaxStopTimeoutSeconds, any subset),
// "telegramAlerts" (a boolean) and "startWithWindows" (a boolean, where
// `startWithWindowsAvailable`).
// Returns nothing and the user's message in *error for anything else.
std::optional<OptionsChange> readOptionsBody(std::string_view body,
                                             const std::map<std::string, std::string>& botNames,
                                             bool startWithWindowsAvailable, std::string* error);

// GET: 200 with the options; POST: 200 when saved (one System line when
// something changed), 400 for a body it refuses, 409 while the file may not
// be written, 500 when saving failed (saying also what was saved, when the
// options were and only the start with Windows failed); any other method:
// nothing.
Reply apiOptions(OptionsStore& store, const OptionsHooks& hooks, ActivityLog& log,
                 const Request& request);

#endif  // KESTREL_OPTIONS_OPTIONS_ENDPOINT_H_
