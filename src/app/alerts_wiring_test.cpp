/*
 * Checks the settings that telegramSettings builds from real files in a temporary folder: which
 * secrets get masked, whether the list counts as complete, and which token is used. Table cases go
 * through settingsFrom, which starts with a fresh SecretsSeen each time, so they show what a
 * single read finds. The test of repeated saves keeps one SecretsSeen throughout, because it is
 * about secrets that the files no longer hold.
 */
#include "app/alerts_wiring.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/temporary_folder.h"

namespace {

// A settings file as a test leaves it: missing, with a text, or a folder,
// which exists but cannot be read as a file.
struct File {
  enum Kind { kMissing, kText, kUnreadable } kind = kMissing;
  std::string text;
};
File text(std::string text) { return {File::kText, std::move(text)}; }
const File kMissing{File::kMissing, ""};
const File kUnreadable{File::kUnreadable, ""};

void put(const platform::TemporaryFolder& folder, const std::string& name, const File& file) {
  if (file.kind == File::kText) folder.write(name, file.text);
  // A folder under the file's name exists but fails to open as a file, which gives the unreadable
  // state without touching permissions.
  if (file.kind == File::kUnreadable) std::filesystem::create_directory(folder.path(name));
}

// What control and alerts read from a working folder holding these two
// files.
TelegramSettings settingsFrom(const File& ini, const File& env) {
  platform::TemporaryFolder folder;
  put(folder, "settings.ini", ini);
  put(folder, ".env", env);
  // Declared before `files`, whose callback refers to it, so it is destroyed later.
  SecretsSeen seen;
  SettingsFiles files(folder.path(), rememberSecretsIn(seen));
  return telegramSettings(files, seen);
}

TEST(TelegramSettingsTest, TheSecretsAreWhatABotReadsFromEitherFile) {
  // `printed` is what a bot might write and `masked` what may be passed on. In the double quotes
  // case the part of the token after the colon is masked on its own too, so "id AAH-secret"
  // becomes "id ***". The value 12345 stays visible, being too short to mask.
  struct Case {
    const char* name;
    File ini, env;
    const char* printed;
    const char* masked;
  } cases[] = {
      {"as settings.ini holds it", text("MT5_PASSWORD=hunter22!\n"), kMissing, "pw hunter22!",
       "pw ***"},
      {"in double quotes", text("BOT_TOKEN=\"123456:AAH-secret\"\n"), kMissing,
       "bot123456:AAH-secret/getMe, id AAH-secret", "bot***/getMe, id ***"},
      {"in single quotes, in .env alone", kMissing, text("MT5_PASSWORD='pass word'\n"),
       "pw pass word", "pw ***"},
      {"after export", text("export API_HASH=0123456789abcdef\n"), kMissing,
       "hash 0123456789abcdef", "hash ***"},
      {"without its comment, and with it", text("MT5_PASSWORD=hunter22 # mine\n"), kMissing,
       "pw hunter22, hunter22 # mine", "pw ***, ***"},
      {"with escapes", text(R"(MT5_PASSWORD="say \"hi\" \\o/")"), kMissing, R"(pw say "hi" \o/)",
       "pw ***"},
      {".env edited by hand", text("MT5_PASSWORD=hunter22\n"), text("MT5_PASSWORD=other-pw\n"),
       "hunter22 other-pw", "*** ***"},
      {"too short to mask, quotes off", text("MT5_PASSWORD=\"12345\"\n"), kMissing, "12345",
       "12345"},
      {"not a secret", text("MT5_LOGIN=5550123\n"), kMissing, "login 5550123", "login 5550123"},
  };
  for (const Case& c : cases) {
    TelegramSettings settings = settingsFrom(c.ini, c.env);
    // Each case has at least one readable file and no unreadable one, so the list must count as
    // complete.
    EXPECT_TRUE(settings.secrets.complete) << c.name;
    EXPECT_EQ(maskSecrets(c.printed, settings.secrets.values), c.masked) << c.name;
  }
}

TEST(TelegramSettingsTest, EverySecretTheFilesHeldStaysMasked) {
  platform::TemporaryFolder folder;
  folder.write("settings.ini", "MT5_PASSWORD=at-start\n");
  SecretsSeen seen;
  SettingsFiles files(folder.path(), rememberSecretsIn(seen));
  std::string error;
  // Start-up reads settings.ini and writes both files from it, over a .env
  // that a bot still running from an earlier launcher read.
  folder.write(".env", "MT5_PASSWORD=earlier-env\n");
  // The save replaces the .env written just above, so earlier-env can be masked later only if it
  // was remembered by then.
  ASSERT_TRUE(files.saveSettings(*files.loadSettings(&error), &error)) << error;
  // Saved twice at the dashboard, with no message between.
  ASSERT_TRUE(files.saveSettings({{"MT5_PASSWORD", "second-pw"}}, &error)) << error;
  // Saved with quotes but expected to be masked without them, as a bot's dotenv reader would give
  // it.
  ASSERT_TRUE(files.saveSettings({{"MT5_PASSWORD", "'third-pw'"}}, &error)) << error;
  // By now the files hold third-pw alone; the other three values can come only from `seen`.
  TelegramSettings settings = telegramSettings(files, seen);
  EXPECT_EQ(maskSecrets("at-start earlier-env second-pw third-pw", settings.secrets.values),
            "*** *** *** ***");
}

TEST(TelegramSettingsTest, TheSecretsAreKnownWhenAFileIsReadAndNoneIsUnreadable) {
  const File token = text("BOT_TOKEN=1:token\n");
  // The token and `complete` are decided separately. With the token in .env alone the list is
  // complete but the token is empty, since it is taken from settings.ini. With an unreadable .env
  // the token is still found, yet the list is incomplete.
  struct Case {
    File ini, env;
    bool complete;
    const char* token;
  } cases[] = {
      {token, token, true, "1:token"},
      {token, kMissing, true, "1:token"},
      {kMissing, token, true, ""},
      // Both gone: nothing says what the bots were given.
      {kMissing, kMissing, false, ""},
      {kUnreadable, token, false, ""},
      {token, kUnreadable, false, "1:token"},
      {kUnreadable, kMissing, false, ""},
  };
  for (const Case& c : cases) {
    TelegramSettings settings = settingsFrom(c.ini, c.env);
    // A failure prints the two kinds as numbers: 0 missing, 1 text, 2 unreadable.
    EXPECT_EQ(settings.secrets.complete, c.complete) << c.ini.kind << " " << c.env.kind;
    EXPECT_EQ(settings.token, c.token) << c.ini.kind << " " << c.env.kind;
  }
}

}  // namespace
