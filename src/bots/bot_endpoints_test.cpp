/*
 * Checks the handlers' replies against real Bots objects that have no script and start no process.
 * The tests call the handlers directly with a request target, so decoding the query is covered
 * too, but no server is involved. One test holds a bot's lock while a handler runs on another
 * thread, to prove that the status replies do not depend on that lock.
 */
#include "bots/bot_endpoints.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

namespace {

ActivityLog makeLog() {
  return ActivityLog([] { return int64_t{0}; });
}

// Cuts the text out by position and undoes no JSON escapes, so it suits messages that need none.
// The body must have at least the 15 characters of an empty message.
std::string message(const Reply& reply) {
  // {"message":"..."} and a line feed
  return reply.body.substr(12, reply.body.size() - 12 - 3);
}

TEST(BotEndpointsTest, SelectorNamesTheBotsInTableOrder) {
  ActivityLog log = makeLog();
  ManualScheduler scheduler;
  ScaledClock clock;
  Bots bots(kBotTable, "", "", log, scheduler, clock);
  // An escaped letter is decoded before the comparison, and the first of two "bot" parameters
  // counts. Selectors are compared exactly: a capital letter or a trailing space matches no bot,
  // and the reply is then an empty message, still with status 200.
  struct Case {
    const char* target;
    const char* message;
  } cases[] = {
      {"/api/stop?bot=all", "Kestrel tidak sedang berjalan | Osprey tidak sedang berjalan"},
      {"/api/stop?bot=kestrel", "Kestrel tidak sedang berjalan"},
      {"/api/stop?bot=osprey", "Osprey tidak sedang berjalan"},
      {"/api/stop?bot=%6Bestrel", "Kestrel tidak sedang berjalan"},
      {"/api/stop?x=1&bot=osprey&bot=kestrel", "Osprey tidak sedang berjalan"},
      {"/api/stop?bot=Kestrel", ""},
      {"/api/stop?bot=ALL", ""},
      {"/api/stop?bot=kestrel%20", ""},
      {"/api/stop?bot=", ""},
      {"/api/stop", ""},
  };
  for (const Case& c : cases) {
    Reply reply = apiStop(bots, {"GET", c.target, ""});
    EXPECT_EQ(reply.status, 200u) << c.target;
    EXPECT_EQ(reply.contentType, Reply::kPlainText) << c.target;
    EXPECT_EQ(message(reply), c.message) << c.target;
  }
  // Starting with no script in the folder refuses each bot of the
  // selection, the pause coming between two of them.
  Reply all = apiStart(bots, {"GET", "/api/start?bot=all", ""}, std::chrono::milliseconds(0));
  // The interpreter's path is empty as well, but launch looks for the script first, so that is the
  // refusal given.
  EXPECT_EQ(message(all), "File kestrel.py tidak ditemukan | File telegram_osprey.py tidak ditemukan");
}

TEST(BotEndpointsTest, StatusNamesEveryBotBySelector) {
  ActivityLog log = makeLog();
  ManualScheduler scheduler;
  ScaledClock clock;
  Bots bots(kBotTable, "", "C:\\Python312\\python.exe", log, scheduler, clock);
  // Sets the flag directly; no process is needed, since the status reads nothing else of the bot.
  bots.all()[1].Running = true;
  Reply reply = apiStatus(bots, "9.8.7");
  EXPECT_EQ(reply.contentType, "application/json");
  EXPECT_EQ(reply.body,
            "{\"kestrel\":false,\"osprey\":true,\"python\":\"C:\\\\Python312\\\\python.exe\","
            "\"version\":\"9.8.7\"}\n");
}

TEST(BotEndpointsTest, StatusAndDetailsDoNotWaitForAStartOrStopInProgress) {
  // A start holds the bot's lock while it creates the child and logs to
  // every open stream; the dashboards' requests must not queue behind it.
  ActivityLog log = makeLog();
  ManualScheduler scheduler;
  ScaledClock clock;
  Bots bots(kBotTable, "", "", log, scheduler, clock);
  BotProcess& kestrel = bots.all()[0];
  struct Case {
    const char* name;
    std::function<Reply()> handler;
    const char* expected;
  } cases[] = {
      {"status", [&] { return apiStatus(bots, "1.0.0"); }, "\"kestrel\":false"},
      {"details", [&] { return apiBots(bots); },
       "\"kestrel\":{\"cpuPercent\":null,\"forceInSeconds\":null,\"lastExit\":null,"
       "\"memoryBytes\":null,"
       "\"name\":\"Kestrel\",\"nextRestartInSeconds\":null,\"pid\":null,\"restarts\":0,"
       "\"running\":false,\"silentSeconds\":null,\"startedAt\":null,\"stopping\":false,"
       "\"uptimeSeconds\":null}"},
  };
  for (const Case& c : cases) {
    kestrel.mu.lock();
    // The async policy forces a thread of its own; a deferred call would not run during the wait
    // below.
    auto reply = std::async(std::launch::async, c.handler);
    bool answered = reply.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // Released before get() is called: a handler stuck on the lock can then finish, and the test
    // fails instead of hanging.
    kestrel.mu.unlock();
    EXPECT_TRUE(answered) << c.name;
    EXPECT_NE(reply.get().body.find(c.expected), std::string::npos) << c.name;
  }
}

}  // namespace
