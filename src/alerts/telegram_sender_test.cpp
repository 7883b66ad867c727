/*
 * Runs the real sender, with its thread and queue, against a scripted transport and checks what
 * was posted, how long it would have waited, what was logged and what the callback heard. A test
 * fills the fixture's script and settings, calls enqueue and then drain, and reads the records
 * afterwards. Tests of a single attempt call sendNow, which needs no drain because it runs on the
 * test's own thread.
 */
#include "alerts/telegram_sender.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <vector>

namespace {

using namespace std::chrono_literals;

const char kToken[] = "123456:SECRET-token";

platform::HttpAnswer answered(unsigned status, std::string body) {
  return {platform::HttpAnswer::kAnswered, status, std::move(body), ""};
}

// The last field is the transport's own error text. It comes out as the description of a kNoAnswer
// result, and so as the end of the log line.
platform::HttpAnswer silence() {
  return {platform::HttpAnswer::kNoAnswer, 0, "", "the operation timed out"};
}

// A sender whose transport answers from a script and whose waits are
// recorded instead of slept.
struct Fixture {
  // Answers are taken from the front, one for each post. Once the script is used up, a post is
  // answered with a plain success, so a test that expects no trouble can leave it empty.
  std::vector<platform::HttpAnswer> script;
  // Filled on the sender's thread for queued messages, so read these after drain(), whose lock
  // orders the two threads.
  std::vector<std::string> urls, bodies;
  std::vector<std::chrono::milliseconds> sleeps;
  TelegramSettings settings{kToken, "-100200", {}};
  ActivityLog log{[] { return int64_t{0}; }};
  // Declared after the records, settings and log that its callbacks use, so it is destroyed first:
  // its destructor joins the thread while they still exist.
  TelegramSender sender{
      "http://127.0.0.1:9", [this] { return settings; }, log,
      [this](const std::string& url, const std::string& body, std::chrono::milliseconds,
             std::chrono::milliseconds) {
        urls.push_back(url);
        bodies.push_back(body);
        platform::HttpAnswer next = script.empty() ? answered(200, "{\"ok\":true}") : script.front();
        if (!script.empty()) script.erase(script.begin());
        return next;
      },
      [this](std::chrono::milliseconds wait) { sleeps.push_back(wait); }};

  std::vector<std::string> logTexts() {
    std::vector<std::string> texts;
    // Drops the 20 characters that stand before the message, as long as "[08:00:00] [System] ", so
    // tests can compare from the cross mark on.
    for (const LogLine& line : log.backlog()) texts.push_back(line->text.substr(20));
    return texts;
  }
};

TEST(TelegramSenderTest, PostsTheMessageToTheBotApiWithTheChatFromTheSettings) {
  Fixture f;
  // Quotes and angle brackets must survive the JSON encoding and come back unchanged from the
  // parse below.
  f.sender.enqueue("hello <b>\"x\"</b>");
  f.sender.drain();
  ASSERT_EQ(f.urls.size(), 1u);
  EXPECT_EQ(f.urls[0], std::string("http://127.0.0.1:9/bot") + kToken + "/sendMessage");
  boost::json::value body = boost::json::parse(f.bodies[0]);
  EXPECT_EQ(body.at("chat_id").as_string(), "-100200");
  EXPECT_EQ(body.at("text").as_string(), "hello <b>\"x\"</b>");
  // Plain text: nothing asks Telegram to read markup.
  EXPECT_EQ(body.as_object().size(), 2u);
  EXPECT_TRUE(f.log.backlog().empty());
}

TEST(TelegramSenderTest, RetriesWhatMayPassAndReportsWhatCannotOnce) {
  // Both places name 7 seconds, but the pause is read from retry_after: the cases below expect it
  // as 7000ms.
  const std::string tooMany =
      R"({"ok":false,"error_code":429,"description":"Too Many Requests: retry after 7","parameters":{"retry_after":7}})";
  // Waits are listed in the order they were asked for. In the mixed 429 case the first silence is
  // try one and waits 2000ms, the 429 waits 7000ms, the second silence is try two and waits
  // 4000ms, and the fourth post succeeds. A reply of "{}" carries no description, so a failure is
  // reported by its status, as in "HTTP 500", taken from the last reply.
  struct Case {
    const char* name;
    std::vector<platform::HttpAnswer> script;
    size_t posts;
    std::vector<std::chrono::milliseconds> sleeps;
    const char* failure;  // the end of the one System line, or none
  } cases[] = {
      {"accepted", {answered(200, "{\"ok\":true}")}, 1, {}, nullptr},
      {"unauthorized: never retried",
       {answered(401, R"({"ok":false,"error_code":401,"description":"Unauthorized"})")}, 1, {},
       "Unauthorized"},
      {"chat not found",
       {answered(400, R"({"ok":false,"description":"Bad Request: chat not found"})")}, 1, {},
       "Bad Request: chat not found"},
      {"a 5xx, then accepted", {answered(502, "bad gateway"), answered(200, "{}")}, 2, {2000ms},
       nullptr},
      {"three 5xx", {answered(500, "{}"), answered(503, "{}"), answered(500, "{}")}, 3,
       {2000ms, 4000ms}, "HTTP 500"},
      {"no answer three times", {silence(), silence(), silence()}, 3, {2000ms, 4000ms},
       "the operation timed out"},
      {"429 waits what it asks and is not a try",
       {silence(), answered(429, tooMany), silence(), answered(200, "{}")}, 4,
       {2000ms, 7000ms, 4000ms}, nullptr},
      {"three 429 in a row give up",
       {answered(429, tooMany), answered(429, tooMany), answered(429, tooMany)}, 3,
       {7000ms, 7000ms}, "Too Many Requests: retry after 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.script = c.script;
    std::vector<bool> delivered;
    f.sender.enqueue("x", [&](bool arrived) { delivered.push_back(arrived); });
    f.sender.drain();
    // Comparing with a list of one value also proves that the callback ran exactly once.
    EXPECT_EQ(delivered, std::vector<bool>{c.failure == nullptr});
    EXPECT_EQ(f.urls.size(), c.posts);
    EXPECT_EQ(f.sleeps, c.sleeps);
    std::vector<std::string> lines = f.logTexts();
    if (c.failure) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], std::string("\xE2\x9D\x8C Telegram alert gagal terkirim: ") + c.failure);
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{});
    }
  }
}

TEST(TelegramSenderTest, TheTokenNeverReachesTheLog) {
  Fixture f;
  // A transport or a server that echoes the URL must not carry it further.
  f.script = {answered(404, std::string(R"({"ok":false,"description":"Not Found: /bot)") +
                                kToken + R"(/sendMessage"})")};
  f.sender.enqueue("x");
  f.sender.drain();
  SendResult now = f.sender.sendNow("y");
  ASSERT_EQ(f.logTexts().size(), 1u);
  EXPECT_EQ(f.logTexts()[0].find(kToken), std::string::npos) << f.logTexts()[0];
  // The rest of the reason is kept, with the token alone replaced. The fixture's list of secrets
  // is empty, so this masking does not depend on that list.
  EXPECT_NE(f.logTexts()[0].find("Not Found: /bot***/sendMessage"), std::string::npos);
  EXPECT_EQ(now.description.find(kToken), std::string::npos);
}

TEST(TelegramSenderTest, TelegramsReasonIsLoggedAsOneCleanLine) {
  // A relay, or an odd reply, with line breaks that would fake log lines.
  Fixture f;
  // The carriage return, the line feed and the tab each become one space in the expected text,
  // which keeps the fake "[System]" entry inside the real line.
  std::string reason = "Bad Request\r\n[08:00:00] [System] \xE2\x9C\x85 all fine\t" +
                       std::string(300, 'x');
  boost::json::object reply{{"ok", false}, {"description", reason}};
  f.script = {answered(400, boost::json::serialize(reply))};
  f.sender.enqueue("x");
  f.sender.drain();
  ASSERT_EQ(f.logTexts().size(), 1u);
  // The reason is cut at 200 characters. The part before the x's takes 44, with the check mark
  // counted as one although it is three bytes, so 156 of the 300 x's remain.
  std::string expected = "Bad Request  [08:00:00] [System] \xE2\x9C\x85 all fine " +
                         std::string(200 - 44, 'x');
  EXPECT_EQ(f.logTexts()[0], "\xE2\x9D\x8C Telegram alert gagal terkirim: " + expected);
}

TEST(TelegramSenderTest, WhatIsSentIsValidMaskedAndFitted) {
  Fixture f;
  f.settings.secrets.values = {"hunter22!"};
  // Holds a character cut off after two of its three bytes, a secret, a lone invalid byte and far
  // more text than one message takes.
  f.sender.enqueue("cut \xE2\x9C password hunter22! \xFF" + std::string(5000, 'z'));
  f.sender.drain();
  ASSERT_EQ(f.bodies.size(), 1u);
  // A body with bytes that are not UTF-8 would not even parse here.
  std::string text(boost::json::parse(f.bodies[0]).at("text").as_string());
  // Each bad byte becomes its own replacement character: two for the cut-off character, one for
  // \xFF. Searching with rfind from position 0 makes this a test of how the text starts.
  EXPECT_EQ(text.rfind("cut \xEF\xBF\xBD\xEF\xBF\xBD password *** \xEF\xBF\xBDzzz", 0), 0u) << text.substr(0, 40);
  EXPECT_EQ(utf16Length(text), kMessageLimit);
  // The ellipsis is three bytes in UTF-8, so the last four bytes are one z and the mark. The
  // length check above shows that the mark counts towards the limit.
  EXPECT_EQ(text.substr(text.size() - 4), "z\xE2\x80\xA6");
}

TEST(TelegramSenderTest, ATestSendIsOneTryAndNamesAMissingSetting) {
  Fixture f;
  // A 500 would be retried if it were queued; here it must give one post and no wait.
  f.script = {answered(500, "{}")};
  SendResult result = f.sender.sendNow("x");
  EXPECT_EQ(result.kind, SendResult::kRefused);
  EXPECT_EQ(f.urls.size(), 1u);
  EXPECT_TRUE(f.sleeps.empty());
  f.script = {silence()};
  EXPECT_EQ(f.sender.sendNow("x").kind, SendResult::kNoAnswer);
  f.settings.chatId = "";
  result = f.sender.sendNow("x");
  EXPECT_EQ(result.kind, SendResult::kMissing);
  EXPECT_EQ(result.description, "NOTIFICATION_CHAT_ID");
  f.settings.token = "";
  EXPECT_EQ(f.sender.sendNow("x").description, "BOT_TOKEN");
  // The two posts are the 500 and the silence. The calls that reported a missing setting returned
  // before reaching the transport.
  EXPECT_EQ(f.urls.size(), 2u);
}

}  // namespace
