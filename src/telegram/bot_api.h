// The one client of Telegram's Bot API: a method called with a bot's token
// and JSON parameters, its reply read once into a plain value. Alerts and
// the control bot both speak through it.
//
// The token travels only in the request's URL; nothing this client returns
// (a description, an error) ever holds it. Telegram's reasons are cleaned
// before anyone can log them: a relay or an odd reply could put line breaks
// into one, which would make fake lines in the daily log files.
//
// Safe to call from any thread; each call blocks until the reply or the
// time-out.
#ifndef KESTREL_TELEGRAM_BOT_API_H_
#define KESTREL_TELEGRAM_BOT_API_H_

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/http_client.h"

inline constexpr char kTelegramApi[] = "https://api.telegram.org";

struct BotApiReply {
  // kOk: Telegram took the call and `result` is its answer. kRefused: it
  // answered with an error `status` and `description`. kNoAnswer: nothing
  // came back; `description` says why, for the user.
  enum Kind { kOk, kRefused, kNoAnswer } kind = kNoAnswer;
  unsigned status = 0;
  boost::json::value result;
  std::string description;
  // What a 429 asks to wait, in seconds; 0 when it says nothing.
  std::chrono::seconds retryAfter{0};
};

// Telegram's reason as it may be shown and logged: control characters
// become blanks and the text is cut to 200 characters.
std::string cleanDescription(std::string_view description);

class BotApi {
 public:
  using Post = std::function<platform::HttpAnswer(const std::string& url, const std::string& body,
                                                  std::chrono::milliseconds connectTimeout,
                                                  std::chrono::milliseconds totalTimeout)>;

  static constexpr std::chrono::milliseconds kConnectTimeout{10000};
  static constexpr std::chrono::milliseconds kTotalTimeout{20000};

  // `base` is the Bot API's address ("https://api.telegram.org", or a local
  // server or relay).
  explicit BotApi(std::string base, Post post = platform::postJson);

  // Calls `method` of the bot with `token`, waiting at most `totalTimeout`
  // (a long poll needs its own time on top of Telegram's).
  BotApiReply call(const std::string& token, std::string_view method,
                   const boost::json::object& parameters,
                   std::chrono::milliseconds totalTimeout = kTotalTimeout) const;

 private:
  const std::string base_;
  const Post post_;
};

#endif  // KESTREL_TELEGRAM_BOT_API_H_
