#include "telegram/bot_api.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "core/utf8.h"

namespace json = boost::json;

namespace {

constexpr size_t kLongestDescription = 200;
// Telegram asks for waits of seconds to a minute or so; a wait beyond this
// is a reply nobody should trust.
constexpr std::chrono::seconds kLongestRetryAfter{300};

std::string withoutToken(std::string text, const std::string& token) {
  if (token.empty()) return text;
  for (size_t at; (at = text.find(token)) != std::string::npos;) text.replace(at, token.size(), "***");
  return text;
}

}  // namespace

std::string cleanDescription(std::string_view description) {
  std::string valid;
  appendValidUtf8(&valid, description);
  std::string clean;
  size_t characters = 0;
  for (size_t i = 0; i < valid.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(valid[i]);
    bool lead = (c & 0xC0) != 0x80;
    if (lead && ++characters > kLongestDescription) break;
    // C0 controls and DEL; C1 controls are two bytes, U+0080 to U+009F.
    if (c < 0x20 || c == 0x7F) {
      clean += ' ';
    } else if (c == 0xC2 && i + 1 < valid.size() &&
               static_cast<unsigned char>(valid[i + 1]) < 0xA0) {
      clean += ' ';
      ++i;
    } else {
      clean += valid[i];
    }
  }
  return clean;
}

BotApi::BotApi(std::string base, Post post) : base_(std::move(base)), post_(std::move(post)) {}

BotApiReply BotApi::call(const std::string& token, std::string_view method,
                         const json::object& parameters,
                         std::chrono::milliseconds totalTimeout) const {
  BotApiReply reply;
  platform::HttpAnswer answer =
      post_(base_ + "/bot" + token + "/" + std::string(method), json::serialize(parameters),
            kConnectTimeout, totalTimeout);
  if (answer.kind == platform::HttpAnswer::kNoAnswer) {
    reply.description = cleanDescription(withoutToken(answer.error, token));
    return reply;
  }
  reply.status = answer.status;
  json::error_code ec;
  json::value body = json::parse(answer.body, ec);
  const json::object* object = !ec && body.is_object() ? &body.get_object() : nullptr;
  if (answer.status >= 200 && answer.status < 300) {
    reply.kind = BotApiReply::kOk;
    if (object) {
      if (const json::value* result = object->if_contains("result")) reply.result = *result;
    }
    return reply;
  }
  reply.kind = BotApiReply::kRefused;
  reply.description = "HTTP " + std::to_string(answer.status);
  if (!object) return reply;
  if (const json::value* text = object->if_contains("description"); text && text->is_string()) {
    reply.description = cleanDescription(withoutToken(std::string(text->get_string()), token));
  }
  const json::value* more = object->if_contains("parameters");
  if (more && more->is_object()) {
    const json::value* after = more->get_object().if_contains("retry_after");
    if (after && after->is_int64() && after->get_int64() >= 0) {
      reply.retryAfter = std::min(std::chrono::seconds(after->get_int64()), kLongestRetryAfter);
    }
  }
  return reply;
}
