// The settings POST body is the one place where text from a web page ends up
// in files the bots read. Whatever it accepts must be written and read back
// as the same entries; a key or value that could forge or hide a line must be
// refused.
//
// Each input is used twice: as a raw body, and as a description of a settings
// object (fields split at 0xFF, taken as key, value, key, value...) that is
// sent as well-formed JSON, where whether it must be accepted is known.
#include <boost/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/fuzz_check.h"
#include "common/utf8_reference.h"
#include "settings/dotenv.h"
#include "settings/settings_endpoint.h"
#include "settings/settings_file.h"

namespace {

bool holdsLineBreakOrNul(std::string_view text) {
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\0') return true;
  }
  return false;
}

bool keyAllowed(std::string_view key) {
  if (holdsLineBreakOrNul(key) || key.find('=') != std::string_view::npos) return false;
  std::string_view trimmed = ref::trim(key);
  return trimmed.empty() || (trimmed.front() != '#' && trimmed.front() != ';');
}

// What the files say after `settings` is saved, worked out one line at a
// time, the later of two equal keys winning as in the file.
SettingsMap readBackLineByLine(const SettingsMap& settings) {
  SettingsMap expected;
  for (const auto& [key, value] : settings) {
    SettingsMap line = parseSettings(key + "=" + value);
    // An accepted entry must never vanish as a comment or a blank line.
    FUZZ_CHECK(line.size() == 1);
    expected[line.begin()->first] = line.begin()->second;
  }
  return expected;
}

void checkAccepted(const SettingsMap& settings) {
  for (const auto& [key, value] : settings) {
    FUZZ_CHECK(keyAllowed(key) || !ref::isValid(key));
    FUZZ_CHECK(key.find('=') == std::string::npos);
    FUZZ_CHECK(!holdsLineBreakOrNul(key));
    FUZZ_CHECK(!holdsLineBreakOrNul(value));
  }
  SettingsMap expected = readBackLineByLine(settings);
  FUZZ_CHECK(parseSettings(formatSettingsIni(settings)) == expected);
  // And .env gives the bots the same, but for an empty key, which no
  // reader takes.
  std::string error;
  std::optional<std::string> env = dotEnvFor(settings, &error);
  FUZZ_CHECK(env.has_value());
  SettingsMap forBots = expected;
  forBots.erase("");
  FUZZ_CHECK(readDotEnv(*env) == forBots);

  // Trimming worked out independently, for text that is valid UTF-8.
  SettingsMap trimmed;
  bool allValid = true;
  for (const auto& [key, value] : settings) {
    allValid = allValid && ref::isValid(key) && ref::isValid(value);
    trimmed[std::string(ref::trim(key))] = std::string(ref::trim(value));
  }
  if (allValid) FUZZ_CHECK(trimmed == expected);
}

std::optional<SettingsMap> read(std::string_view body) {
  std::string error;
  std::optional<SettingsMap> settings = readSettingsBody(body, &error);
  if (!settings) FUZZ_CHECK(!error.empty());
  return settings;
}

void checkRawBody(std::string_view body) {
  std::optional<SettingsMap> settings = read(body);
  if (!settings) return;
  checkAccepted(*settings);
  // Only the first JSON value counts; an accepted one is an object, which
  // ends unambiguously, so anything after it must change nothing.
  std::string doubled = std::string(body) + std::string(body);
  std::optional<SettingsMap> again = read(doubled);
  FUZZ_CHECK(again && *again == *settings);
}

void checkBuiltBody(std::string_view data) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t end = data.find('\xFF', start);
    // JSON text is UTF-8; other bytes are not what a browser could send.
    fields.push_back(ref::replaceInvalid(data.substr(start, end - start)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  SettingsMap sent;
  for (size_t i = 0; i + 1 < fields.size(); i += 2) sent[fields[i]] = fields[i + 1];

  bool mustAccept = true;
  boost::json::object object;
  for (const auto& [key, value] : sent) {
    mustAccept = mustAccept && keyAllowed(key) && !holdsLineBreakOrNul(value);
    object[key] = value;
  }
  // Of the rest, what .env cannot carry to the bots as it is.
  std::string error;
  mustAccept = mustAccept && dotEnvFor(sent, &error).has_value();
  std::optional<SettingsMap> settings = read(boost::json::serialize(object));
  FUZZ_CHECK(settings.has_value() == mustAccept);
  if (!settings) return;
  FUZZ_CHECK(*settings == sent);
  checkAccepted(*settings);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkRawBody(bytes);
  checkBuiltBody(bytes);
  return 0;
}
