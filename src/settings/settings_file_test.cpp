#include "settings/settings_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/system.h"
#include "settings/dotenv.h"
#include "platform/temporary_folder.h"

namespace {

// Each row compares the whole map, so a stray extra key fails as surely as a missing one. Blanks
// are trimmed around key and value, Unicode ones included, but only in their proper encoding: E0
// 80 A0 is an overlong form of the plain space and stays in the value. A semicolon starts a
// comment only at the start of a line, after any blanks.
TEST(SettingsFileTest, Parse) {
  struct Case {
    const char* name;
    std::string text;
    SettingsMap expected;
  } cases[] = {
      {"empty", "", {}},
      {"header only", kSettingsHeader, {}},
      {"comments and blanks", "# c\n; c\n\n   \n  ; indented\nA=1\n", {{"A", "1"}}},
      {"no equals sign", "JUSTTEXT\nB=2", {{"B", "2"}}},
      {"CRLF", "A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
      {"one CR only", "A=1\r\r\n", {{"A", "1"}}},
      {"blanks around", "  KEY  =  some value \t\n", {{"KEY", "some value"}}},
      {"equals in value", "URL=a=b=c\n", {{"URL", "a=b=c"}}},
      {"later duplicate wins", "A=1\nA=2\n", {{"A", "2"}}},
      {"empty key and value", "=\nK=\n", {{"", ""}, {"K", ""}}},
      {"unicode white space", "\xC2\xA0K\xE3\x80\x80=\xE2\x80\x83v\xC2\x85\n", {{"K", "v"}}},
      {"not white space", "K=\xC3\xA9\n", {{"K", "\xC3\xA9"}}},
      {"overlong blank is not white space", "K=v\xE0\x80\xA0\n", {{"K", "v\xE0\x80\xA0"}}},
      {"comment text stays", "K=v ; not a comment\n", {{"K", "v ; not a comment"}}},
      {"quotes stay", "K=\"v\"\n", {{"K", "\"v\""}}},
      {"last line without LF", "A=1\nB=2", {{"A", "1"}, {"B", "2"}}},
      {"long line", "LONG=" + std::string(70000, 'x') + "\nN=1\n",
       {{"LONG", std::string(70000, 'x')}, {"N", "1"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseSettings(c.text), c.expected) << c.name;
}

TEST(SettingsFileTest, FormatRoundTrips) {
  const SettingsMap maps[] = {
      {},
      {{"A", "1"}},
      {{"MT5_PATH", "C:\\Program Files\\MetaTrader 5\\terminal64.exe"},
       {"X", "a=b"},
       {"Y", "<&>"}},
      {{"LONG", std::string(100000, 'y')}},
  };
  for (const SettingsMap& m : maps) {
    EXPECT_EQ(parseSettings(formatSettingsIni(m)), m);
    std::string error;
    EXPECT_EQ(readDotEnv(dotEnvFor(m, &error).value_or("")), m) << error;
  }
}

TEST(SettingsFileTest, FormatExactly) {
  EXPECT_EQ(formatSettingsIni({}),
            "; Kestrel Settings\n; Restart bot setelah mengubah settings\n\n");
  SettingsMap two{{"B", "2"}, {"A", "1"}};
  EXPECT_EQ(formatSettingsIni(two), std::string(kSettingsHeader) + "A=1\nB=2\n");
}

// The default text has an order of its own, unlike the sorted output of the two formatters.
TEST(SettingsFileTest, DefaultContent) {
  EXPECT_EQ(defaultSettingsIni(),
            "; Kestrel Settings\n"
            "; Restart bot setelah mengubah settings\n"
            "\n"
            "API_ID=\n"
            "API_HASH=\n"
            "BOT_TOKEN=\n"
            "NOTIFICATION_CHAT_ID=\n"
            "MT5_PATH=C:\\Program Files\\MetaTrader 5\\terminal64.exe\n"
            "MT5_LOGIN=\n"
            "MT5_PASSWORD=\n"
            "MT5_SERVER=\n"
            "LOT_SIZE=0.05\n"
            "ENTRY_THRESHOLD=1.0\n"
            "DRY_RUN=false\n"
            "SOURCE_CHAT_IDS=\n");
}

// The twelve defaults once they have been loaded and saved: sorted by key, since they passed
// through a map, and without the header.
const char kDefaultsAsEnv[] =
    "API_HASH=\nAPI_ID=\nBOT_TOKEN=\nDRY_RUN=false\nENTRY_THRESHOLD=1.0\nLOT_SIZE=0.05\n"
    "MT5_LOGIN=\nMT5_PASSWORD=\nMT5_PATH=C:\\Program Files\\MetaTrader 5\\terminal64.exe\n"
    "MT5_SERVER=\nNOTIFICATION_CHAT_ID=\nSOURCE_CHAT_IDS=\n";

TEST(SettingsFilesTest, FirstStart) {
  struct Case {
    const char* name;
    std::optional<std::string> env;  // .env before, if any
    bool created;
    std::string ini;  // settings.ini as ensureSettings makes it
  } cases[] = {
      {"no files: the defaults", std::nullopt, true, defaultSettingsIni()},
      {"from .env, as a bot reads it", "B = 2\r\nexport A='1 #'\n", true,
       std::string(kSettingsHeader) + "A=1 #\nB=2\n"},
      {"from .env, its bytes as they are when one value spans lines",
       "B = 2\r\nA=\"1\n2\"\n", true, std::string(kSettingsHeader) + "B = 2\r\nA=\"1\n2\"\n"},
      {"an empty .env", "", true, kSettingsHeader},
  };
  for (const Case& c : cases) {
    platform::TemporaryFolder folder;
    if (c.env) folder.write(".env", *c.env);
    SettingsFiles files(folder.path());
    std::string error;
    EXPECT_EQ(files.ensureSettings(&error), c.created) << c.name << ": " << error;
    EXPECT_EQ(folder.read("settings.ini"), c.ini) << c.name;
    // The start-up save that follows writes both in normal form.
    auto loaded = files.loadSettings(&error);
    ASSERT_TRUE(loaded) << c.name;
    ASSERT_TRUE(files.saveSettings(*loaded, &error)) << c.name << ": " << error;
    EXPECT_EQ(folder.read("settings.ini"), formatSettingsIni(parseSettings(c.ini))) << c.name;
    EXPECT_EQ(folder.read(".env"), dotEnvFor(parseSettings(c.ini), &error)) << c.name;
  }
  platform::TemporaryFolder folder;
  SettingsFiles files(folder.path());
  std::string error;
  files.ensureSettings(&error);
  files.saveSettings(*files.loadSettings(&error), &error);
  EXPECT_EQ(folder.read(".env"), kDefaultsAsEnv);
}

// The .env holds a different key, so a settings.ini wrongly made from it would show B=2.
TEST(SettingsFilesTest, ExistingSettingsAreNeverReplacedAtFirstStart) {
  platform::TemporaryFolder folder;
  folder.write("settings.ini", "A=1\n");
  folder.write(".env", "B=2\n");
  SettingsFiles files(folder.path());
  std::string error;
  // True although nothing had to be written: settings that already exist count as success.
  EXPECT_TRUE(files.ensureSettings(&error));
  EXPECT_EQ(folder.read("settings.ini"), "A=1\n");
}

TEST(SettingsFilesTest, UnreadableFilesAreLeftAlone) {
  // A folder in the file's place cannot be read, even by root.
  {
    platform::TemporaryFolder folder;
    std::filesystem::create_directory(folder.path(".env"));
    SettingsFiles files(folder.path());
    std::string error;
    // An unreadable .env must not pass for a missing one, or the defaults would be written and the
    // user's values ignored from then on.
    EXPECT_FALSE(files.ensureSettings(&error));
    EXPECT_NE(error.find(".env"), std::string::npos) << error;
    EXPECT_EQ(platform::fileStatus(folder.path("settings.ini")), platform::FileStatus::kMissing);
  }
  {
    platform::TemporaryFolder folder;
    std::filesystem::create_directory(folder.path("settings.ini"));
    SettingsFiles files(folder.path());
    std::string error;
    // No value means the read failed; the last block shows that a missing file gives an empty map
    // instead.
    EXPECT_FALSE(files.loadSettings(&error).has_value());
    EXPECT_NE(error.find("settings.ini"), std::string::npos) << error;
  }
  {
    platform::TemporaryFolder folder;
    SettingsFiles files(folder.path());
    std::string error;
    auto missing = files.loadSettings(&error);
    ASSERT_TRUE(missing.has_value());
    EXPECT_TRUE(missing->empty());
  }
}

TEST(SettingsFilesTest, DotEnvHoldsWhatSettingsIniLoads) {
  platform::TemporaryFolder folder;
  SettingsFiles files(folder.path());
  std::string error;
  ASSERT_TRUE(files.saveSettings({{" P ", " Abc #123\t"}, {"Q", "\"x\""}}, &error)) << error;
  EXPECT_EQ(folder.read("settings.ini"), std::string(kSettingsHeader) + " P = Abc #123\t\nQ=\"x\"\n");
  EXPECT_EQ(folder.read(".env"), "P='Abc #123'\nQ='\"x\"'\n");
  EXPECT_EQ(readDotEnv(folder.read(".env")), *files.loadSettings(&error));
}

TEST(SettingsFilesTest, WhatDotEnvCannotCarryIsNotSaved) {
  platform::TemporaryFolder folder;
  folder.write("settings.ini", "OLD=1\n");
  folder.write(".env", "OLD=1\n");
  SettingsFiles files(folder.path());
  std::string error;
  EXPECT_FALSE(files.saveSettings({{"OK", "2"}, {"P", "x${HOME}"}}, &error));
  EXPECT_NE(error.find("\"P\""), std::string::npos) << error;
  EXPECT_EQ(folder.read("settings.ini"), "OLD=1\n");
  EXPECT_EQ(folder.read(".env"), "OLD=1\n");
}

// The .env cannot be written because a folder has its name, and settings.ini must then keep its
// old content, so that the two files never disagree after a failed save.
TEST(SettingsFilesTest, FailedSaveChangesNeitherFile) {
  platform::TemporaryFolder folder;
  folder.write("settings.ini", "OLD=1\n");
  std::filesystem::create_directory(folder.path(".env"));
  SettingsFiles files(folder.path());
  std::string error;
  EXPECT_FALSE(files.saveSettings({{"NEW", "2"}}, &error));
  EXPECT_NE(error.find(".env"), std::string::npos) << error;
  EXPECT_EQ(folder.read("settings.ini"), "OLD=1\n");
  EXPECT_TRUE(std::filesystem::is_directory(folder.path(".env")));
}

}  // namespace
