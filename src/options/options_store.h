// The options in force and their file. Changes are saved before they count,
// and a file the launcher could not read or understand is never written
// over: the options stay off and every change is refused until the user
// mends or removes the file.
//
// Lock order: the store's mu comes before a bot's mu (a change applies to
// the bots under it), so that changes reach the bots in the order they
// were saved.
#ifndef KESTREL_OPTIONS_OPTIONS_STORE_H_
#define KESTREL_OPTIONS_OPTIONS_STORE_H_

#include <functional>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "options/launcher_options.h"
#include "platform/mutex.h"

// A change to some of a bot's options; what is unset stays as it is.
struct BotOptionsEdit {
  std::optional<bool> autoRestart;
  std::optional<bool> autoStart;
  std::optional<int> silenceMinutes;
  std::optional<bool> restartWhenSilent;
  std::optional<int> stopTimeoutSeconds;
};
// A change to the control bot: a new token, on or off, a user paired or
// removed.
struct ControlEdit {
  std::optional<std::string> botToken;
  std::optional<bool> on;
  std::optional<int64_t> addUser;
  std::optional<int64_t> removeUser;
};
struct OptionsEdit {
  std::map<std::string, BotOptionsEdit> bots;
  std::optional<bool> telegramAlerts;
  ControlEdit control;
};

class OptionsStore {
 public:
  // The file at `path`, for the bots with these selectors.
  OptionsStore(std::string path, std::vector<std::string> selectors);
  OptionsStore(const OptionsStore&) = delete;
  OptionsStore& operator=(const OptionsStore&) = delete;

  // Reads the file into the options in force. A missing file is all off.
  // One that cannot be read, or holds a line that is not understood, is all
  // off too, and *problem says so for the user, naming the file (and the
  // line); changes are refused from then on.
  LauncherOptions load(std::string* problem) EXCLUDES(mu_);

  LauncherOptions current() const EXCLUDES(mu_);

  struct Outcome {
    enum Kind { kUnchanged, kSaved, kRefused, kFailed } kind = kUnchanged;
    std::string error;  // for kRefused and kFailed, for the user
    LauncherOptions before, after;
  };

  // Applies `edit` to the options in force: when that changes them, saves
  // the file and then calls `apply` with the new options, under the store's
  // lock. A failed save changes nothing.
  Outcome change(const OptionsEdit& edit,
                 const std::function<void(const LauncherOptions&)>& apply) EXCLUDES(mu_);

 private:
  const std::string path_;
  const std::vector<std::string> selectors_;
  mutable platform::Mutex mu_;
  LauncherOptions current_ GUARDED_BY(mu_);
  // Why the file must not be written, when it must not.
  std::string untouchable_ GUARDED_BY(mu_);
};

#endif  // KESTREL_OPTIONS_OPTIONS_STORE_H_
