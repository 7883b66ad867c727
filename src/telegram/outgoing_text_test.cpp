#include "telegram/outgoing_text.h"

#include <gtest/gtest.h>

#include <map>

namespace {

const std::string kEllipsis = "\xE2\x80\xA6";

Secrets secretsOf(std::map<std::string, std::string> settings) {
  return secretsFrom([&](const std::string& key) { return settings[key]; });
}

TEST(OutgoingTextTest, TheSecretsAreThePasswordFieldsAndTheTokensSecretPart) {
  EXPECT_EQ(secretsOf({{"API_HASH", "0123456789abcdef"},
                       {"BOT_TOKEN", "123456:AAHsecret"},
                       {"MT5_PASSWORD", "hunter22"},
                       {"API_ID", "1234567"},
                       {"MT5_LOGIN", "5550123"}}),
            (Secrets{"0123456789abcdef", "123456:AAHsecret", "AAHsecret", "hunter22"}));
  // Too short to mask without blotting out ordinary words; empty ones too.
  EXPECT_EQ(secretsOf({{"MT5_PASSWORD", "12345"}, {"BOT_TOKEN", "1:abc"}}), Secrets{});
  // Characters, not bytes: five letters beyond ASCII are too short.
  EXPECT_EQ(secretsOf({{"MT5_PASSWORD", "\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC"}}), Secrets{});
}

TEST(OutgoingTextTest, MaskingReplacesEverySecretWholeLongestFirst) {
  Secrets secrets = secretsOf({{"BOT_TOKEN", "123456:AAHsecret"}, {"MT5_PASSWORD", "hunter22"}});
  struct Case {
    const char* text;
    const char* masked;
  } cases[] = {
      {"POST https://api.telegram.org/bot123456:AAHsecret/getUpdates",
       "POST https://api.telegram.org/bot***/getUpdates"},
      {"token AAHsecret alone", "token *** alone"},
      {"hunter22hunter22 and hunter2", "****** and hunter2"},
      {"nothing here", "nothing here"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(maskSecrets(c.text, secrets), c.masked) << c.text;
  // One secret inside another is masked whole, not around the inner one.
  Secrets nested = secretsOf({{"API_HASH", "abcdef"}, {"MT5_PASSWORD", "xxabcdefyy"}});
  EXPECT_EQ(maskSecrets("a xxabcdefyy b abcdef", nested), "a *** b ***");
}

TEST(OutgoingTextTest, TextIsValidUtf8AndFitsTelegramsCount) {
  // Each stray byte, as the JSON replies do.
  EXPECT_EQ(cleanText("a\xFF" "b\xE2\x9C", {}), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD");
  // U+1F600 is two UTF-16 code units, U+00FC one.
  EXPECT_EQ(utf16Length("\xF0\x9F\x98\x80\xC3\xBC" "a"), 4u);
  EXPECT_EQ(fitText("abcdef", {}, 6), "abcdef");
  EXPECT_EQ(fitText("abcdefg", {}, 6), "abcde" + kEllipsis);
  // Never cut inside a character, whatever its size.
  std::string faces;
  for (int i = 0; i < 4; ++i) faces += "\xF0\x9F\x98\x80";
  EXPECT_EQ(fitText(faces, {}, 6), "\xF0\x9F\x98\x80\xF0\x9F\x98\x80" + kEllipsis);
  // Masked before it is cut, so a cut never leaves part of a secret.
  EXPECT_EQ(fitText("xx hunter22", {"hunter22"}, 6), "xx ***");
}

TEST(OutgoingTextTest, LinesAreCutAndTheNewestKeptUntilTheWholeFits) {
  std::string longLine(1000, 'a');
  std::string withLong = withLines("head", "\nlines:", {longLine}, {});
  EXPECT_EQ(withLong, "head\nlines:\n" + std::string(300, 'a') + kEllipsis);
  // The oldest go first; the count is of the whole message.
  std::vector<std::string> lines = {"one", "two", "three"};
  size_t shown = 0;
  EXPECT_EQ(withLines("h", ":", lines, {}, 1 + 1 + 4 + 6, &shown), "h:\ntwo\nthree");
  EXPECT_EQ(shown, 2u);
  EXPECT_EQ(withLines("h", ":", lines, {}, 100), "h:\none\ntwo\nthree");
  // Without a line that fits, the heading goes too.
  EXPECT_EQ(withLines("h", ":", lines, {}, 3, &shown), "h");
  EXPECT_EQ(shown, 0u);
  EXPECT_EQ(withLines("h", ":", {}, {}), "h");
  // Masked and cleaned, in the text as in the lines.
  EXPECT_EQ(withLines("pw hunter22", ":", {"hunter22 \xFF"}, {"hunter22"}),
            "pw ***:\n*** \xEF\xBF\xBD");
  // Twenty lines of 3,000 characters still make one message Telegram takes.
  std::vector<std::string> many(20, std::string(3000, 'x'));
  std::string fitted = withLines(std::string(100, 'h'), ":", many, {});
  EXPECT_LE(utf16Length(fitted), kMessageLimit);
  EXPECT_EQ(fitted.size(), 100 + 1 + 13 * (1 + 300 + 3));
}

}  // namespace
