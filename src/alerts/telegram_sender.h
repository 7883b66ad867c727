// Sends messages to the user's Telegram chat through the Bot API's
// sendMessage. The bot token and chat come from the bots' settings at the
// moment of sending, so a change to the settings counts at once.
//
// The token travels only in the request's URL, and nothing the sender
// reports (a System line, a result) ever holds it. Every text is cleaned and
// masked with the settings' secrets as they are at the moment of sending,
// and fitted to what Telegram takes.
//
// Alerts go through a queue that one thread of the sender's own works off,
// so that a slow or silent Telegram never holds up a bot, a request or the
// log. Lock order: the sender's mu is a leaf.
#ifndef KESTREL_ALERTS_TELEGRAM_SENDER_H_
#define KESTREL_ALERTS_TELEGRAM_SENDER_H_

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <thread>

#include "core/activity_log.h"
#include "platform/mutex.h"
#include "telegram/bot_api.h"
#include "telegram/outgoing_text.h"

struct TelegramSettings {
  std::string token;
  std::string chatId;
  KnownSecrets secrets;
};

// The settings key that is missing ("BOT_TOKEN", then
// "NOTIFICATION_CHAT_ID"), or empty when both are there.
std::string missingTelegramSetting(const TelegramSettings& settings);

// How a send went, for the user: `description` is Telegram's reason for a
// refusal, the transport's for no answer, the missing key for kMissing.
struct SendResult {
  enum Kind { kSent, kRefused, kNoAnswer, kMissing } kind = kSent;
  std::string description;
};

class TelegramSender {
 public:
  using Post = BotApi::Post;
  // Told whether a queued message reached Telegram: false when it was
  // refused, given up or could not go for a missing setting.
  using Delivered = std::function<void(bool delivered)>;
  using Sleep = std::function<void(std::chrono::milliseconds)>;

  static constexpr size_t kQueueLimit = 32;
  static constexpr int kTries = 3;
  static constexpr int kTooManyInARow = 3;

  // `apiBase` is the Bot API's address ("https://api.telegram.org", or a
  // local server). Failures of queued messages go to `log`; `sleep` makes
  // the waits between tries.
  TelegramSender(std::string apiBase, std::function<TelegramSettings()> settings,
                 ActivityLog& log, Post post, Sleep sleep);
  ~TelegramSender();
  TelegramSender(const TelegramSender&) = delete;
  TelegramSender& operator=(const TelegramSender&) = delete;

  // Sends `text` now, once, on the caller's thread: no retry.
  SendResult sendNow(const std::string& text);

  // Sends `text` on the sender's thread: up to kTries tries on no answer or
  // a 5xx, with growing waits; a 429 waits what Telegram asks and is not a
  // try, but kTooManyInARow of them give up. A message that cannot be sent
  // becomes one "❌" System line. Then `delivered`, if given, is called on
  // the sender's thread with no lock of the sender's held. When the queue is
  // full the text is dropped, `delivered` is never called and the answer is
  // false.
  bool enqueue(std::string text, Delivered delivered = {}) EXCLUDES(mu_);

  // Blocks until every queued message has been sent or given up; for tests.
  void drain() EXCLUDES(mu_);

 private:
  struct Attempt {
    SendResult result;
    bool retry = false;
    bool tooManyRequests = false;  // a 429
    std::chrono::milliseconds retryAfter{0};  // what a 429 asks for
  };
  struct Queued {
    std::string text;
    Delivered delivered;
  };
  Attempt attempt(const TelegramSettings& settings, const std::string& text);
  SendResult sendWithRetries(const std::string& text);
  void run() EXCLUDES(mu_);

  const BotApi api_;
  const std::function<TelegramSettings()> settings_;
  ActivityLog& log_;
  const Sleep sleep_;

  platform::Mutex mu_;
  platform::CondVar changed_;
  std::deque<Queued> queue_ GUARDED_BY(mu_);
  bool sending_ GUARDED_BY(mu_) = false;
  bool stopping_ GUARDED_BY(mu_) = false;
  std::thread thread_;
};

#endif  // KESTREL_ALERTS_TELEGRAM_SENDER_H_
