// An update from the Bot API's getUpdates, read once into a plain value.
// Everything in it comes from outside the computer: a field that is missing
// or of the wrong type makes the update one that nobody obeys, never a
// crash or a guess.
#ifndef KESTREL_CONTROL_TELEGRAM_UPDATE_H_
#define KESTREL_CONTROL_TELEGRAM_UPDATE_H_

#include <boost/json/value.hpp>
#include <cstdint>
#include <string>
#include <vector>

struct TelegramUser {
  int64_t id = 0;
  std::string firstName, lastName, username;
};

// "First Last (@user)", as much of it as the user has (the id when it has
// nothing), as one line that may be logged.
std::string displayName(const TelegramUser& user);

struct TelegramUpdate {
  // kMessage: a text message; kButton: a press of an inline button under one
  // of the launcher's own messages; kOther: anything else, which is only
  // counted past.
  enum Kind { kOther, kMessage, kButton } kind = kOther;
  int64_t id = 0;
  TelegramUser from;
  // Where it was written, and whether that is a private chat with the bot:
  // groups and channels are never obeyed.
  int64_t chatId = 0;
  bool privateChat = false;
  // kMessage: its text and when it was sent (seconds since the epoch).
  std::string text;
  int64_t date = 0;
  // kButton: the press's id, the button's data and the message it is under.
  std::string pressId;
  std::string data;
  int64_t messageId = 0;
};

// The updates of getUpdates' "result". An entry without an "update_id"
// that is a whole number from 0 to below the largest 64-bit one is left out,
// as nothing can be done with it, not even counting past it (the next
// offset is one past the id); the list is then not `whole`, nor is a result
// that is no list.
struct UpdateList {
  std::vector<TelegramUpdate> updates;
  bool whole = false;
};
UpdateList readUpdates(const boost::json::value& result);

#endif  // KESTREL_CONTROL_TELEGRAM_UPDATE_H_
