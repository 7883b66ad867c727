// The bots' settings: settings.ini in the working directory, which the
// launcher owns, and its mirror .env, which the bots read. The launcher
// stores keys and values and never interprets them.
//
// ensureSettings, loadSettings and saveSettings each run entirely under one
// process-wide settings lock, so a load never sees half of a save and the
// last save to take the lock decides both files.
#ifndef KESTREL_SETTINGS_SETTINGS_FILE_H_
#define KESTREL_SETTINGS_SETTINGS_FILE_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>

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

// The files as saveSettings writes them: "key=value\n" per entry, after the
// header for settings.ini.
std::string formatSettingsIni(const SettingsMap& settings);
std::string formatDotEnv(const SettingsMap& settings);

// Creates settings.ini when it is missing: from .env when that exists (the
// header, then .env's bytes as they are), otherwise with the default
// content. Returns false and describes the failure in *error when .env
// exists but cannot be read, or settings.ini could not be written; nothing
// is created then.
bool ensureSettings(std::string* error);

// The stored settings. A missing settings.ini loads as an empty map; one that
// exists but cannot be read gives nothing and the reason in *error, so that
// nobody mistakes it for empty settings and overwrites it.
std::optional<SettingsMap> loadSettings(std::string* error);

// Replaces both files with `settings`. Each file is replaced whole or not at
// all, readable by its owner alone. Returns false and names the file and the
// reason in *error when either could not be written.
bool saveSettings(const SettingsMap& settings, std::string* error);

#endif  // KESTREL_SETTINGS_SETTINGS_FILE_H_
