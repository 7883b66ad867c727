/*
 * Delivers texts to a chat by two routes: sendNow makes one attempt on the caller's thread, while
 * enqueue leaves the text for run(), the loop of thread_, which passes it to sendWithRetries. Both
 * end in attempt(), which turns one Bot API reply into a result and a verdict on retrying. mu_
 * guards the queue and two flags and is free while a message is sent, logged and reported. drain()
 * and the destructor rely on changed_ and on run() coming back to the lock.
 */
#include "alerts/telegram_sender.h"

#include <boost/json/object.hpp>

namespace json = boost::json;

namespace {

constexpr std::chrono::milliseconds kFirstRetryWait{2000};

}  // namespace

std::string missingTelegramSetting(const TelegramSettings& settings) {
  if (settings.token.empty()) return "BOT_TOKEN";
  if (settings.chatId.empty()) return "NOTIFICATION_CHAT_ID";
  return "";
}

// thread_ is the last member declared, so run() starts when the queue, flags and callbacks it uses
// are already built.
TelegramSender::TelegramSender(std::string apiBase, std::function<TelegramSettings()> settings,
                               ActivityLog& log, Post post, Sleep sleep)
    : api_(std::move(apiBase), std::move(post)),
      settings_(std::move(settings)),
      log_(log),
      sleep_(std::move(sleep)),
      thread_([this] { run(); }) {}

// run() looks at stopping_ before it takes a message, so texts still queued are dropped without
// their callback. A message already being sent is finished first, its waits included, and join()
// lasts that long.
TelegramSender::~TelegramSender() {
  {
    platform::MutexLock lock(mu_);
    stopping_ = true;
    changed_.notifyAll();
  }
  thread_.join();
}

TelegramSender::Attempt TelegramSender::attempt(const TelegramSettings& settings,
                                                const std::string& text) {
  Attempt attempt;
  json::object body;
  body["chat_id"] = settings.chatId;
  body["text"] = fitText(text, settings.secrets.values);
  BotApiReply reply = api_.call(settings.token, "sendMessage", body);
  switch (reply.kind) {
    case BotApiReply::kOk:
      return attempt;
    case BotApiReply::kNoAnswer:
      attempt.result = {SendResult::kNoAnswer, reply.description};
      attempt.retry = true;
      return attempt;
    case BotApiReply::kRefused:
      break;
  }
  attempt.result = {SendResult::kRefused, reply.description};
  attempt.tooManyRequests = reply.status == 429;
  attempt.retryAfter = reply.retryAfter;
  attempt.retry = attempt.tooManyRequests || reply.status >= 500;
  return attempt;
}

SendResult TelegramSender::sendNow(const std::string& text) {
  TelegramSettings settings = settings_();
  std::string missing = missingTelegramSetting(settings);
  if (!missing.empty()) return {SendResult::kMissing, missing};
  return attempt(settings, text).result;
}

SendResult TelegramSender::sendWithRetries(const std::string& text) {
  int tries = 0;
  int tooMany = 0;
  std::chrono::milliseconds wait = kFirstRetryWait;
  for (;;) {
    // Read again before every try: the user may have mended the settings.
    TelegramSettings settings = settings_();
    std::string missing = missingTelegramSetting(settings);
    if (!missing.empty()) return {SendResult::kMissing, missing};
    Attempt result = attempt(settings, text);
    if (!result.retry) return result.result;
    if (result.tooManyRequests) {
      // Not a try: Telegram asked for a pause, and said how long.
      if (++tooMany >= kTooManyInARow) return result.result;
      // The fallback covers a 429 that names no wait. `wait` stays as it is: no answer, a 429
      // asking 7 s, then no answer gives pauses of 2 s, 7 s and 4 s.
      sleep_(result.retryAfter.count() > 0 ? result.retryAfter : kFirstRetryWait);
      continue;
    }
    tooMany = 0;
    // Checked before the sleep, so three failed tries cost two waits, 2 s and 4 s.
    if (++tries >= kTries) return result.result;
    sleep_(wait);
    wait *= 2;
  }
}

bool TelegramSender::enqueue(std::string text, Delivered delivered) {
  platform::MutexLock lock(mu_);
  // The message being sent has already left the queue, so 32 more can wait behind it.
  if (queue_.size() >= kQueueLimit) return false;
  queue_.push_back({std::move(text), std::move(delivered)});
  changed_.notifyAll();
  return true;
}

void TelegramSender::drain() {
  platform::MutexLock lock(mu_);
  while (!queue_.empty() || sending_) changed_.wait(mu_);
}

void TelegramSender::run() {
  for (;;) {
    Queued message;
    {
      platform::MutexLock lock(mu_);
      while (!stopping_ && queue_.empty()) changed_.wait(mu_);
      if (stopping_) return;
      message = std::move(queue_.front());
      queue_.pop_front();
      sending_ = true;
    }
    SendResult result = sendWithRetries(message.text);
    // A missing setting writes no line here, though the callback still gets false.
    if (result.kind == SendResult::kRefused || result.kind == SendResult::kNoAnswer) {
      log_.addLog("System", "\xE2\x9D\x8C Telegram alert gagal terkirim: " + result.description);
    }
    if (message.delivered) message.delivered(result.kind == SendResult::kSent);
    platform::MutexLock lock(mu_);
    // Cleared after the log line and the callback, so drain() returns with both done. For the same
    // reason a callback must not call drain() itself.
    sending_ = false;
    changed_.notifyAll();
  }
}
