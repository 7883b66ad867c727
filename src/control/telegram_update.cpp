/*
 * Turns the parsed "result" of getUpdates into plain TelegramUpdate values, and forms a user's
 * display name. readUpdates takes each entry's id first, then hands the entry to readMessage or
 * readButton, which pull fields out through small typed getters. Both set `kind` as their last
 * step, so an entry that fails a check partway stays kOther but remains in the list with its id.
 */
#include "control/telegram_update.h"

#include <limits>

#include "core/utf8.h"

namespace json = boost::json;

namespace {

constexpr size_t kLongestName = 100;

const json::object* objectAt(const json::object& object, const char* key) {
  const json::value* value = object.if_contains(key);
  return value && value->is_object() ? &value->get_object() : nullptr;
}

// Leaves `*out` as it was on failure. The parser stores 5.0 as a double and 9223372036854775808 as
// an unsigned number, so neither passes for an id.
bool intAt(const json::object& object, const char* key, int64_t* out) {
  const json::value* value = object.if_contains(key);
  if (!value || !value->is_int64()) return false;
  *out = value->get_int64();
  return true;
}

// A missing field and one of another type both come back empty, so a caller can't tell them from a
// field sent empty.
std::string stringAt(const json::object& object, const char* key) {
  const json::value* value = object.if_contains(key);
  return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

bool readUser(const json::object* object, TelegramUser* user) {
  if (!object || !intAt(*object, "id", &user->id)) return false;
  user->firstName = stringAt(*object, "first_name");
  user->lastName = stringAt(*object, "last_name");
  user->username = stringAt(*object, "username");
  return true;
}

// The chat a message is in; false when it has none that can be read.
bool readChat(const json::object& message, TelegramUpdate* update) {
  const json::object* chat = objectAt(message, "chat");
  if (!chat || !intAt(*chat, "id", &update->chatId)) return false;
  update->privateChat = stringAt(*chat, "type") == "private";
  return true;
}

// Fields read before a failed check stay filled, so `from` and `chatId` can be relied on only once
// `kind` is kMessage.
void readMessage(const json::object& message, TelegramUpdate* update) {
  const json::value* text = message.if_contains("text");
  if (!text || !text->is_string()) return;
  if (!readUser(objectAt(message, "from"), &update->from) || !readChat(message, update) ||
      !intAt(message, "date", &update->date)) {
    return;
  }
  update->text = std::string(text->get_string());
  update->kind = TelegramUpdate::kMessage;
}

void readButton(const json::object& press, TelegramUpdate* update) {
  const json::object* message = objectAt(press, "message");
  if (!readUser(objectAt(press, "from"), &update->from) || !message ||
      !readChat(*message, update) || !intAt(*message, "message_id", &update->messageId)) {
    return;
  }
  update->pressId = stringAt(press, "id");
  update->data = stringAt(press, "data");
  // A press without an id stays kOther here, while one with empty `data` passes.
  if (update->pressId.empty()) return;
  update->kind = TelegramUpdate::kButton;
}

}  // namespace

std::string displayName(const TelegramUser& user) {
  std::string name = user.firstName;
  if (!user.lastName.empty()) name += (name.empty() ? "" : " ") + user.lastName;
  if (!user.username.empty()) {
    // Without a first or last name the username stands alone, as "@eve"; otherwise it follows in
    // brackets.
    name += name.empty() ? "@" + user.username : " (@" + user.username + ")";
  }
  if (name.empty()) return std::to_string(user.id);
  // Anyone can name themselves anything, line breaks included.
  return oneLine(name, kLongestName);
}

UpdateList readUpdates(const json::value& result) {
  UpdateList list;
  if (!result.is_array()) return list;
  list.whole = true;
  for (const json::value& entry : result.get_array()) {
    TelegramUpdate update;
    if (!entry.is_object() || !intAt(entry.get_object(), "update_id", &update.id) ||
        update.id < 0 || update.id == std::numeric_limits<int64_t>::max()) {
      // Reading goes on after a bad entry, so the updates behind it still reach the caller.
      list.whole = false;
      continue;
    }
    const json::object& object = entry.get_object();
    if (const json::object* message = objectAt(object, "message")) {
      readMessage(*message, &update);
    } else if (const json::object* press = objectAt(object, "callback_query")) {
      readButton(*press, &update);
    }
    list.updates.push_back(std::move(update));
  }
  return list;
}
