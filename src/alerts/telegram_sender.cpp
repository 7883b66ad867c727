#include "alerts/telegram_sender.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

namespace json = boost::json;

namespace {

constexpr std::chrono::milliseconds kConnectTimeout{10000};
constexpr std::chrono::milliseconds kTotalTimeout{20000};
constexpr std::chrono::milliseconds kFirstRetryWait{2000};
// Telegram asks for waits of seconds to a minute or so; a wait beyond this
// is a reply nobody should trust.
constexpr std::chrono::milliseconds kLongestRetryAfter{300000};

// Telegram's own reason, such as "Unauthorized" or "Bad Request: chat not
// found"; the status when the reply says none.
void readReply(const platform::HttpAnswer& answer, std::string* description,
               std::chrono::milliseconds* retryAfter) {
  *description = "HTTP " + std::to_string(answer.status);
  json::error_code ec;
  json::value reply = json::parse(answer.body, ec);
  if (ec || !reply.is_object()) return;
  const json::object& object = reply.get_object();
  if (const json::value* text = object.if_contains("description"); text && text->is_string()) {
    *description = std::string(text->get_string());
  }
  const json::value* parameters = object.if_contains("parameters");
  if (parameters && parameters->is_object()) {
    const json::value* after = parameters->get_object().if_contains("retry_after");
    if (after && after->is_int64() && after->get_int64() >= 0) {
      *retryAfter = std::min<std::chrono::milliseconds>(std::chrono::seconds(after->get_int64()),
                                                        kLongestRetryAfter);
    }
  }
}

}  // namespace

std::string missingTelegramSetting(const TelegramSettings& settings) {
  if (settings.token.empty()) return "BOT_TOKEN";
  if (settings.chatId.empty()) return "NOTIFICATION_CHAT_ID";
  return "";
}

TelegramSender::TelegramSender(std::string apiBase, std::function<TelegramSettings()> settings,
                               ActivityLog& log, Post post, Sleep sleep)
    : apiBase_(std::move(apiBase)),
      settings_(std::move(settings)),
      log_(log),
      post_(std::move(post)),
      sleep_(std::move(sleep)),
      thread_([this] { run(); }) {}

TelegramSender::~TelegramSender() {
  {
    platform::MutexLock lock(mu_);
    stopping_ = true;
    changed_.notifyAll();
  }
  thread_.join();
}

std::string TelegramSender::scrub(const std::string& text,
                                  const TelegramSettings& settings) const {
  if (settings.token.empty()) return text;
  std::string clean = text;
  for (size_t at; (at = clean.find(settings.token)) != std::string::npos;) {
    clean.replace(at, settings.token.size(), "***");
  }
  return clean;
}

TelegramSender::Attempt TelegramSender::attempt(const TelegramSettings& settings,
                                                const std::string& text) {
  Attempt attempt;
  json::object body;
  body["chat_id"] = settings.chatId;
  body["text"] = text;
  platform::HttpAnswer answer = post_(apiBase_ + "/bot" + settings.token + "/sendMessage",
                                      json::serialize(body), kConnectTimeout, kTotalTimeout);
  if (answer.kind == platform::HttpAnswer::kNoAnswer) {
    attempt.result = {SendResult::kNoAnswer, scrub(answer.error, settings)};
    attempt.retry = true;
    return attempt;
  }
  if (answer.status >= 200 && answer.status < 300) return attempt;
  std::string description;
  readReply(answer, &description, &attempt.retryAfter);
  attempt.result = {SendResult::kRefused, scrub(description, settings)};
  attempt.tooManyRequests = answer.status == 429;
  attempt.retry = attempt.tooManyRequests || answer.status >= 500;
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
      sleep_(result.retryAfter.count() > 0 ? result.retryAfter : kFirstRetryWait);
      continue;
    }
    tooMany = 0;
    if (++tries >= kTries) return result.result;
    sleep_(wait);
    wait *= 2;
  }
}

void TelegramSender::enqueue(std::string text) {
  platform::MutexLock lock(mu_);
  if (queue_.size() >= kQueueLimit) return;
  queue_.push_back(std::move(text));
  changed_.notifyAll();
}

void TelegramSender::drain() {
  platform::MutexLock lock(mu_);
  while (!queue_.empty() || sending_) changed_.wait(mu_);
}

void TelegramSender::run() {
  for (;;) {
    std::string text;
    {
      platform::MutexLock lock(mu_);
      while (!stopping_ && queue_.empty()) changed_.wait(mu_);
      if (stopping_) return;
      text = std::move(queue_.front());
      queue_.pop_front();
      sending_ = true;
    }
    SendResult result = sendWithRetries(text);
    if (result.kind == SendResult::kRefused || result.kind == SendResult::kNoAnswer) {
      log_.addLog("System", "\xE2\x9D\x8C Telegram alert gagal terkirim: " + result.description);
    }
    platform::MutexLock lock(mu_);
    sending_ = false;
    changed_.notifyAll();
  }
}
