/*
 * Checks readUpdates, displayName and nextPollWait as plain functions, with literals as input and
 * no bot or network running. The reading tests look at two separate things: which kind an entry
 * gets, and whether the list is whole. An entry can be kept without being obeyed, so the size of
 * `updates` and the `kind` of its members are checked apart.
 */
#include "control/telegram_update.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "control/telegram_control.h"

namespace {

using namespace std::chrono_literals;

TEST(TelegramUpdateTest, ReadsMessagesAndPressesAndNothingItCannotTrust) {
  UpdateList list = readUpdates(boost::json::parse(R"([
    {"update_id": 10, "message": {"message_id": 1, "date": 1700000000, "text": "/status",
      "from": {"id": 7, "first_name": "Ana", "last_name": "Putri", "username": "ana"},
      "chat": {"id": 7, "type": "private"}}},
    {"update_id": 11, "message": {"message_id": 2, "date": 1700000001, "text": "/stop all",
      "from": {"id": 8, "first_name": "Eve"}, "chat": {"id": -100, "type": "supergroup"}}},
    {"update_id": 12, "callback_query": {"id": "cb1", "data": "ya:3",
      "from": {"id": 7, "first_name": "Ana"},
      "message": {"message_id": 40, "date": 1, "chat": {"id": 7, "type": "private"}}}},
    {"update_id": 13, "message": {"message_id": 3, "date": 1, "photo": [],
      "from": {"id": 7}, "chat": {"id": 7, "type": "private"}}},
    {"update_id": 14, "message": {"text": "/status", "from": {"id": "7"},
      "chat": {"id": 7, "type": "private"}, "date": 1}},
    {"message": {"text": "no id"}},
    "junk",
    {"update_id": 15, "edited_message": {}}
  ])"));
  // The entries without an id are not counted past.
  EXPECT_FALSE(list.whole);
  const std::vector<TelegramUpdate>& updates = list.updates;
  // Eight entries go in; the one without an id and the bare string drop out, so ids 10 to 15 land
  // at indexes 0 to 5.
  ASSERT_EQ(updates.size(), 6u);
  EXPECT_EQ(updates[0].kind, TelegramUpdate::kMessage);
  EXPECT_EQ(updates[0].id, 10);
  EXPECT_EQ(updates[0].from.id, 7);
  EXPECT_TRUE(updates[0].privateChat);
  EXPECT_EQ(updates[0].text, "/status");
  EXPECT_EQ(updates[0].date, 1700000000);
  EXPECT_EQ(displayName(updates[0].from), "Ana Putri (@ana)");
  // A supergroup message still reads as kMessage; `privateChat` is what tells a caller to pass it
  // over.
  EXPECT_FALSE(updates[1].privateChat);
  EXPECT_EQ(updates[1].chatId, -100);
  EXPECT_EQ(updates[2].kind, TelegramUpdate::kButton);
  EXPECT_EQ(updates[2].pressId, "cb1");
  EXPECT_EQ(updates[2].data, "ya:3");
  EXPECT_EQ(updates[2].messageId, 40);
  // A photo, a user id of the wrong type, an edit: counted past, not obeyed.
  for (size_t i : {3, 4, 5}) EXPECT_EQ(updates[i].kind, TelegramUpdate::kOther) << i;
  EXPECT_EQ(updates[5].id, 15);
  EXPECT_TRUE(readUpdates(boost::json::parse("{}")).updates.empty());
}

// Both ends of the accepted range, 0 and 9223372036854775806, are kept. In the last case update 5
// is kept too, although the 7 beside it makes the list not whole.
TEST(TelegramUpdateTest, AListIsWholeWhenEveryEntryCanBeCountedPast) {
  struct Case {
    const char* result;
    bool whole;
    size_t updates;
  } cases[] = {
      {"[]", true, 0},
      {R"([{"update_id": 0}, {"update_id": 9223372036854775806}])", true, 2},
      {"null", false, 0},  // a reply without "result"
      {"{}", false, 0},
      {R"("[]")", false, 0},
      {R"([{"update_id": "5"}])", false, 0},
      {R"([{"update_id": 5.0}])", false, 0},
      {R"([{"update_id": -1}])", false, 0},
      // One past it is no 64-bit number.
      {R"([{"update_id": 9223372036854775807}])", false, 0},
      {R"([{"update_id": 18446744073709551615}])", false, 0},
      {R"([{"update_id": 5}, 7])", false, 1},
  };
  for (const Case& c : cases) {
    UpdateList list = readUpdates(boost::json::parse(c.result));
    EXPECT_EQ(list.whole, c.whole) << c.result;
    EXPECT_EQ(list.updates.size(), c.updates) << c.result;
  }
}

TEST(TelegramUpdateTest, ANameIsOneLineWhateverItsOwnerTyped) {
  EXPECT_EQ(displayName({5, "", "", ""}), "5");
  EXPECT_EQ(displayName({5, "", "", "eve"}), "@eve");
  EXPECT_EQ(displayName({5, "Eve", "", ""}), "Eve");
  // The line break becomes a space, so a typed name can't begin a line of its own that looks like
  // a log entry.
  EXPECT_EQ(displayName({5, "Eve\n[08:00:00] [System]", "X", ""}), "Eve [08:00:00] [System] X");
  // The limit is on the whole result: 300 letters come back as 100.
  EXPECT_EQ(displayName({5, std::string(300, 'e'), "", ""}).size(), 100u);
}

TEST(TelegramUpdateTest, PollsThatGetNoAnswerWaitLongerUpToAMinute) {
  std::optional<std::chrono::seconds> wait;
  std::vector<int64_t> waits;
  // Each wait is fed back into the next call, and the first call gets an empty one and yields 1
  // second. Doubling 32 would give 64, so the wait stops at 60 and stays there.
  for (int i = 0; i < 8; ++i) {
    wait = nextPollWait(wait);
    waits.push_back(wait->count());
  }
  EXPECT_EQ(waits, (std::vector<int64_t>{1, 2, 4, 8, 16, 32, 60, 60}));
}

}  // namespace
