#include "settings/settings_file.h"

#include <cstdint>

#include "core/utf8.h"
#include "platform/system.h"
#include "settings/dotenv.h"

namespace {

// The keys a new settings.ini starts with, in the order written.
constexpr const char* kDefaults[][2] = {
    {"API_ID", ""},
    {"API_HASH", ""},
    {"BOT_TOKEN", ""},
    {"NOTIFICATION_CHAT_ID", ""},
    {"MT5_PATH", "C:\\Program Files\\MetaTrader 5\\terminal64.exe"},
    {"MT5_LOGIN", ""},
    {"MT5_PASSWORD", ""},
    {"MT5_SERVER", ""},
    {"LOT_SIZE", "0.05"},
    {"ENTRY_THRESHOLD", "1.0"},
    {"DRY_RUN", "false"},
    {"SOURCE_CHAT_IDS", ""},
};

bool isWhiteSpace(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The white-space character that starts at text[i], as its length in bytes,
// or 0 when there is none. Only valid UTF-8 counts: an overlong form of a
// blank is not one.
size_t whiteSpaceAt(std::string_view text, size_t i) {
  size_t length = validUtf8SequenceLength(text, i);
  if (length == 0 || length > 3) return 0;
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(text[i + k])); };
  uint32_t c = length == 1   ? b(0)
               : length == 2 ? ((b(0) & 0x1F) << 6) | (b(1) & 0x3F)
                             : ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  return isWhiteSpace(c) ? length : 0;
}

std::string_view trim(std::string_view text) {
  for (size_t n; !text.empty() && (n = whiteSpaceAt(text, 0)) > 0;) {
    text.remove_prefix(n);
  }
  // Every white-space character ends in its own last byte, so look back for
  // the start of the last character.
  while (!text.empty()) {
    size_t start = text.size() - 1;
    while (start > 0 && start + 4 > text.size() &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    size_t n = whiteSpaceAt(text, start);
    if (n == 0 || start + n != text.size()) break;
    text.remove_suffix(n);
  }
  return text;
}

std::string formatEntries(const SettingsMap& settings) {
  std::string out;
  for (const auto& [key, value] : settings) {
    out.append(key).append("=").append(value).append("\n");
  }
  return out;
}

}  // namespace

std::string defaultSettingsIni() {
  std::string out = kSettingsHeader;
  for (const auto& [key, value] : kDefaults) {
    out.append(key).append("=").append(value).append("\n");
  }
  return out;
}

SettingsMap parseSettings(std::string_view text) {
  SettingsMap settings;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    settings[std::string(trim(line.substr(0, equals)))] =
        std::string(trim(line.substr(equals + 1)));
  }
  return settings;
}

std::string formatSettingsIni(const SettingsMap& settings) {
  return kSettingsHeader + formatEntries(settings);
}

std::optional<std::string> dotEnvFor(const SettingsMap& settings, std::string* error) {
  return formatDotEnv(parseSettings(formatEntries(settings)), error);
}

SettingsFiles::SettingsFiles(std::string folder, Seen seen)
    : settingsPath_(platform::joinPath(folder, kSettingsFile)),
      envPath_(platform::joinPath(folder, kEnvFile)),
      seen_(std::move(seen)) {}

bool SettingsFiles::readFile(const std::string& path, std::string* contents, std::string* error) {
  if (!platform::readFile(path, contents, error)) return false;
  if (seen_) seen_(*contents);
  return true;
}

FileText SettingsFiles::read(const std::string& path) {
  FileText file;
  std::string error;
  if (readFile(path, &file.text, &error)) {
    file.state = FileText::kRead;
  } else if (platform::fileStatus(path) != platform::FileStatus::kMissing) {
    file.state = FileText::kUnreadable;
  }
  return file;
}

bool SettingsFiles::writeFile(const std::string& path, const std::string& contents,
                              std::string* error) {
  if (seen_) seen_(contents);
  std::string reason;
  if (platform::replaceFile(path, contents, &reason)) return true;
  *error = path + ": " + reason;
  return false;
}

bool SettingsFiles::ensureSettings(std::string* error) {
  platform::MutexLock lock(mu_);
  if (platform::fileStatus(settingsPath_) == platform::FileStatus::kExists) {
    return true;
  }
  std::string contents;
  if (platform::fileStatus(envPath_) != platform::FileStatus::kExists) {
    contents = defaultSettingsIni();
  } else {
    // A settings.ini without the .env it should come from would be saved
    // over that .env at start-up, and the user's settings would be gone.
    std::string env;
    if (!readFile(envPath_, &env, error)) return false;
    // The values as the bots have them, without .env's quotes, so long as
    // settings.ini holds every one as it is; else the bytes as they are.
    SettingsMap read = readDotEnv(env);
    bool fits = parseSettings(formatEntries(read)) == read;
    contents = kSettingsHeader + (fits ? formatEntries(read) : env);
  }
  return writeFile(settingsPath_, contents, error);
}

std::optional<SettingsMap> SettingsFiles::loadSettings(std::string* error) {
  platform::MutexLock lock(mu_);
  std::string text;
  if (!readFile(settingsPath_, &text, error)) {
    if (platform::fileStatus(settingsPath_) == platform::FileStatus::kMissing) {
      return SettingsMap();
    }
    return std::nullopt;
  }
  return parseSettings(text);
}

bool SettingsFiles::saveSettings(const SettingsMap& settings, std::string* error) {
  std::optional<std::string> env = dotEnvFor(settings, error);
  if (!env) return false;
  platform::MutexLock lock(mu_);
  std::string previous, ignored;
  bool hadPrevious = readFile(settingsPath_, &previous, &ignored);
  // Only told of: a bot that read the .env being replaced may still run.
  std::string replacedEnv;
  readFile(envPath_, &replacedEnv, &ignored);
  if (!writeFile(settingsPath_, formatSettingsIni(settings), error)) return false;
  if (writeFile(envPath_, *env, error)) return true;
  // The bots read .env; put settings.ini back so the two files keep telling
  // the same story.
  if (hadPrevious) platform::replaceFile(settingsPath_, previous, &ignored);
  return false;
}

SettingsFiles::Texts SettingsFiles::readTexts() {
  platform::MutexLock lock(mu_);
  return {read(settingsPath_), read(envPath_)};
}
