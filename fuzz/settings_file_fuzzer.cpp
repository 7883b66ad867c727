// settings.ini and .env are read back after every save, and the user may
// also edit them by hand, so the readers must take any bytes and the writers
// must hand back exactly what the reader produced.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/fuzz_check.h"
#include "common/utf8_reference.h"
#include "settings/dotenv.h"
#include "settings/settings_file.h"

namespace {

bool startsAsComment(std::string_view key) {
  return !key.empty() && (key.front() == ';' || key.front() == '#');
}

void checkEntries(const SettingsMap& settings) {
  for (const auto& [key, value] : settings) {
    // A key is whatever stood before the first "=", and lines end at LF.
    FUZZ_CHECK(key.find('=') == std::string::npos);
    FUZZ_CHECK(key.find('\n') == std::string::npos);
    FUZZ_CHECK(value.find('\n') == std::string::npos);
    // Comment lines are skipped, so no key can look like one.
    FUZZ_CHECK(!startsAsComment(key));
    // Any complete white-space character at either end should have been
    // trimmed; partial or malformed sequences are left alone, which is why
    // only well-formed ones are looked for here.
    FUZZ_CHECK(ref::whiteSpaceAtStart(key) == 0);
    FUZZ_CHECK(ref::whiteSpaceAtEnd(key) == 0);
    FUZZ_CHECK(ref::whiteSpaceAtStart(value) == 0);
    FUZZ_CHECK(ref::whiteSpaceAtEnd(value) == 0);
  }
}

// What python-dotenv can never read back as written: a line feed (never in
// settings.ini's values), a NUL, bytes that are not UTF-8, a variable to
// replace, a backslash right before a closing quote, a quote in a quoted key.
bool mayBeRefused(const std::string& key, const std::string& value) {
  for (const std::string& text : {key, value}) {
    if (text.find('\0') != std::string::npos || !ref::isValid(text)) return true;
  }
  return key.find_first_of("'\r") != std::string::npos ||
         value.find("${") != std::string::npos || (!value.empty() && value.back() == '\\');
}

// The writer of .env and the bots' reader held to each other: what is
// written reads back as given, and only what cannot be is refused.
void checkDotEnv(const SettingsMap& settings) {
  std::string error;
  std::optional<std::string> env = dotEnvFor(settings, &error);
  SettingsMap forBots = settings;
  // No reader takes a line without a key.
  forBots.erase("");
  if (env) {
    FUZZ_CHECK(readDotEnv(*env) == forBots);
    return;
  }
  FUZZ_CHECK(!error.empty());
  bool someMayBe = false;
  for (const auto& [key, value] : forBots) someMayBe = someMayBe || mayBeRefused(key, value);
  FUZZ_CHECK(someMayBe);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  SettingsMap settings = parseSettings(text);
  checkEntries(settings);

  // What the reader produced must survive a save and a load unchanged, in
  // either file.
  FUZZ_CHECK(parseSettings(formatSettingsIni(settings)) == settings);
  checkDotEnv(settings);

  // Line endings written on Windows must not change what a file says.
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf.push_back('\r');
    crlf.push_back(c);
  }
  FUZZ_CHECK(parseSettings(crlf) == settings);

  // The same text as the bots' dotenv reader takes it, which the launcher
  // reads before every message to Telegram: any bytes, and a value never
  // longer than the text it came from.
  for (const auto& [key, value] : readDotEnv(text)) {
    FUZZ_CHECK(key.size() + value.size() <= text.size());
  }
  return 0;
}
