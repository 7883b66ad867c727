#include "settings/settings_file.h"

#include <gtest/gtest.h>

namespace {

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
    EXPECT_EQ(parseSettings(formatDotEnv(m)), m);
  }
}

TEST(SettingsFileTest, FormatExactly) {
  EXPECT_EQ(formatSettingsIni({}),
            "; Kestrel Settings\n; Restart bot setelah mengubah settings\n\n");
  EXPECT_EQ(formatDotEnv({}), "\n");
  SettingsMap two{{"B", "2"}, {"A", "1"}};
  EXPECT_EQ(formatSettingsIni(two), std::string(kSettingsHeader) + "A=1\nB=2\n");
  EXPECT_EQ(formatDotEnv(two), "A=1\nB=2\n");
}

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

}  // namespace
