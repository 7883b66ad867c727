// The bots' settings: settings.ini in the bots' folder, which the launcher
// owns, and its mirror .env, which the bots read. The launcher stores keys
// and values and never interprets them.
#ifndef KESTREL_SETTINGS_SETTINGS_FILE_H_
#define KESTREL_SETTINGS_SETTINGS_FILE_H_

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/mutex.h"

using SettingsMap = std::map<std::string, std::string>;

inline constexpr const char kSettingsFile[] = "settings.ini";
inline constexpr const char kEnvFile[] = ".env";

// The first three lines of every settings.ini the launcher writes.
inline constexpr const char kSettingsHeader[] =
    "; Kestrel Settings\n; Restart bot setelah mengubah settings\n\n";

// The content of a new settings.ini: the header and twelve keys in a fixed
// order.
std::string defaultSettingsIni();

// Reads settings text: key=value lines, split at the first "=", key and
// value trimmed of white space (Unicode's too); blank lines, lines starting
// with ";" or "#" and lines without "=" are skipped; a later key wins.
SettingsMap parseSettings(std::string_view text);

// settings.ini as saveSettings writes it: the header, then "key=value\n" per
// entry.
std::string formatSettingsIni(const SettingsMap& settings);

// .env as saveSettings writes it: the entries as settings.ini gives them back
// once saved, which is how every load sees them, so that the bots read what
// the launcher holds. Nothing, and the user's message in *error, when .env
// cannot carry them (see formatDotEnv).
std::optional<std::string> dotEnvFor(const SettingsMap& settings, std::string* error);

// What one of the files holds, read as a whole.
struct FileText {
  enum State { kRead, kMissing, kUnreadable } state = kMissing;
  std::string text;  // kRead: the bytes
};

// settings.ini and .env in one folder, and the lock under which each load
// and each save runs whole, so that a load never sees half of a save and
// the last save to take the lock decides both files. Inside it only the
// lock of whoever `seen` tells is taken.
class SettingsFiles {
 public:
  // Told, under the files' lock, of every text of either file that is read
  // or written, and of the texts a save replaces: what the launcher knew the
  // files to hold at some moment.
  using Seen = std::function<void(std::string_view text)>;

  // An empty `folder` is the working directory.
  explicit SettingsFiles(std::string folder, Seen seen = {});

  // Creates settings.ini when it is missing: from .env when that exists (the
  // header, then the entries as a bot reads them there, or .env's bytes as
  // they are when settings.ini cannot hold one of them), otherwise with the default
  // content. Returns false and describes the failure in *error when .env
  // exists but cannot be read, or settings.ini could not be written; nothing
  // is created then.
  bool ensureSettings(std::string* error) EXCLUDES(mu_);

  // The stored settings. A missing settings.ini loads as an empty map; one
  // that exists but cannot be read gives nothing and the reason in *error,
  // so that nobody mistakes it for empty settings and overwrites it.
  std::optional<SettingsMap> loadSettings(std::string* error) EXCLUDES(mu_);

  // Replaces both files with `settings`. Each file is replaced whole or not
  // at all, readable by its owner alone. Returns false and names the file
  // and the reason in *error when either could not be written; when .env
  // cannot carry the settings, writes neither and says why.
  bool saveSettings(const SettingsMap& settings, std::string* error) EXCLUDES(mu_);

  // What settings.ini and .env hold now, both read under one lock.
  struct Texts {
    FileText ini, env;
  };
  Texts readTexts() EXCLUDES(mu_);

 private:
  bool writeFile(const std::string& path, const std::string& contents, std::string* error)
      REQUIRES(mu_);
  // Reads `path` whole and tells `seen_`.
  bool readFile(const std::string& path, std::string* contents, std::string* error) REQUIRES(mu_);
  FileText read(const std::string& path) REQUIRES(mu_);

  const std::string settingsPath_;
  const std::string envPath_;
  const Seen seen_;
  platform::Mutex mu_;
};

#endif  // KESTREL_SETTINGS_SETTINGS_FILE_H_
