/*
 * Posts one JSON request for each call and sorts the outcome into no answer, a 2xx status or a
 * refusal. The HTTP status alone decides between the last two; the body only adds details. Outside
 * text loses the token before it is shortened, since a cut through the token would leave a part
 * that no longer matches.
 */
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
  // An empty string is found in any text, so the loop below would never end.
  if (token.empty()) return text;
  for (size_t at; (at = text.find(token)) != std::string::npos;) text.replace(at, token.size(), "***");
  return text;
}

}  // namespace

std::string cleanDescription(std::string_view description) {
  return oneLine(description, kLongestDescription);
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
  // With an error code the parser does not throw, so an HTML error page simply leaves `object`
  // null.
  json::error_code ec;
  json::value body = json::parse(answer.body, ec);
  const json::object* object = !ec && body.is_object() ? &body.get_object() : nullptr;
  if (answer.status >= 200 && answer.status < 300) {
    reply.kind = BotApiReply::kOk;
    // A 2xx reply without a readable object is still kOk, with a null `result`.
    if (object) {
      if (const json::value* result = object->if_contains("result")) reply.result = *result;
    }
    return reply;
  }
  reply.kind = BotApiReply::kRefused;
  // Stands unless the body gives a description of its own.
  reply.description = "HTTP " + std::to_string(answer.status);
  if (!object) return reply;
  if (const json::value* text = object->if_contains("description"); text && text->is_string()) {
    reply.description = cleanDescription(withoutToken(std::string(text->get_string()), token));
  }
  const json::value* more = object->if_contains("parameters");
  if (more && more->is_object()) {
    const json::value* after = more->get_object().if_contains("retry_after");
    // A negative, fractional or non-numeric wait is ignored and leaves retryAfter at 0.
    if (after && after->is_int64() && after->get_int64() >= 0) {
      reply.retryAfter = std::min(std::chrono::seconds(after->get_int64()), kLongestRetryAfter);
    }
  }
  return reply;
}
