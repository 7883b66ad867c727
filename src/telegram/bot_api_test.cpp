/*
 * Runs BotApi against a lambda in place of the HTTP client, so nothing goes over the network. The
 * lambda records the URL, body and time-out it was given and returns a prepared answer, from which
 * BotApi builds the reply under test.
 */
#include "telegram/bot_api.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

namespace {

using namespace std::chrono_literals;

const char kToken[] = "123456:SECRET-token";

platform::HttpAnswer answered(unsigned status, std::string body) {
  return {platform::HttpAnswer::kAnswered, status, std::move(body), ""};
}

TEST(BotApiTest, CallsTheMethodAndReadsTheReplyOnce) {
  std::string url, body;
  std::chrono::milliseconds total{};
  platform::HttpAnswer next;
  // The captures are references: setting `next` before a call chooses its answer, and one BotApi
  // serves all the cases.
  BotApi api("http://relay:81", [&](const std::string& u, const std::string& b,
                                    std::chrono::milliseconds, std::chrono::milliseconds t) {
    url = u;
    body = b;
    total = t;
    return next;
  });
  struct Case {
    const char* name;
    platform::HttpAnswer answer;
    BotApiReply::Kind kind;
    unsigned status;
    const char* description;
    std::chrono::seconds retryAfter;
  } cases[] = {
      {"taken", answered(200, R"({"ok":true,"result":{"id":7}})"), BotApiReply::kOk, 200, "", 0s},
      {"refused", answered(401, R"({"ok":false,"description":"Unauthorized"})"),
       BotApiReply::kRefused, 401, "Unauthorized", 0s},
      {"no reason", answered(502, "<html>bad gateway</html>"), BotApiReply::kRefused, 502,
       "HTTP 502", 0s},
      {"too many", answered(429, R"({"description":"Too Many Requests","parameters":{"retry_after":3}})"),
       BotApiReply::kRefused, 429, "Too Many Requests", 3s},
      {"an absurd wait is capped",
       answered(429, R"({"description":"x","parameters":{"retry_after":99999}})"),
       BotApiReply::kRefused, 429, "x", 300s},
      {"the token echoed back",
       answered(404, std::string(R"({"description":"Not Found: /bot)") + kToken + R"(/getMe"})"),
       BotApiReply::kRefused, 404, "Not Found: /bot***/getMe", 0s},
      {"no answer", {platform::HttpAnswer::kNoAnswer, 0, "", "timed out"},
       BotApiReply::kNoAnswer, 0, "timed out", 0s},
      // A proxy, a relay or another client may name the whole URL.
      {"the token in a transport's error",
       {platform::HttpAnswer::kNoAnswer, 0, "",
        std::string("Failed to connect to http://relay:81/bot") + kToken + "/getMe: refused"},
       BotApiReply::kNoAnswer, 0, "Failed to connect to http://relay:81/bot***/getMe: refused", 0s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    next = c.answer;
    // 55 s differs from the default of 20 s, so the check on `total` proves that the caller's
    // value is passed on.
    BotApiReply reply = api.call(kToken, "getMe", {{"a", 1}}, 55s);
    EXPECT_EQ(url, std::string("http://relay:81/bot") + kToken + "/getMe");
    EXPECT_EQ(body, R"({"a":1})");
    EXPECT_EQ(total, 55s);
    EXPECT_EQ(reply.kind, c.kind);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.description, c.description);
    EXPECT_EQ(reply.retryAfter, c.retryAfter);
  }
  // The table has no column for `result`, so it is checked here, with empty parameters and the
  // default time-out.
  next = answered(200, R"({"ok":true,"result":{"id":7}})");
  EXPECT_EQ(api.call(kToken, "getMe", {}).result.at("id").as_int64(), 7);
}

TEST(BotApiTest, AReasonIsOneLineOfAtMostTwoHundredCharacters) {
  // Each control character becomes one blank: CR LF gives two, and the two bytes of U+0085 give
  // one. The literals are split because a hex escape would swallow a following d or e.
  EXPECT_EQ(cleanDescription("a\r\nb\tc\x7F" "d\xC2\x85" "e"), "a  b c d e");
  EXPECT_EQ(cleanDescription("bad \xFF byte"), "bad \xEF\xBF\xBD byte");
  std::string umlauts;
  for (int i = 0; i < 250; ++i) umlauts += "\xC3\xBC";
  // The limit counts characters, not bytes: 200 of these two-byte letters are 400 bytes, and no
  // ellipsis is added.
  EXPECT_EQ(cleanDescription(umlauts), umlauts.substr(0, 400));
}

}  // namespace
