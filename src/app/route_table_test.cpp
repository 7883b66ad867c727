/*
 * Builds the whole route table on real objects that have no settings folder behind them, then
 * checks it in two passes. The first compares path, kind and `mayBlock` with a table of expected
 * values, position by position. The second calls handlers directly, without a server, and looks in
 * the replies for values planted in the objects during set-up, which shows that a route is bound
 * to the right one.
 */
#include "app/route_table.h"

#include <gtest/gtest.h>

#include "app/version.h"
#include "platform/system.h"

namespace {

TEST(RouteTableTest, RoutesInOrderBoundToTheirObjects) {
  ActivityLog log([] { return int64_t{0}; });
  SettingsFiles settings("no-such-folder-for-this-test");
  ManualScheduler scheduler;
  ScaledClock clock;
  Bots bots(kBotTable, "", "/opt/python", log, scheduler, clock);
  OptionsStore options("no-such-folder-for-this-test/options.ini", {"kestrel", "osprey"});
  // `startWithWindows` gives no value rather than false, which the options reply further down must
  // show as null.
  OptionsHooks hooks{.botNames = {{"kestrel", "Kestrel"}, {"osprey", "Osprey"}},
                     .apply = [](const LauncherOptions&) {},
                     .startWithWindows = [] { return std::optional<bool>(); },
                     .setStartWithWindows = [](bool, std::string*) { return false; },
                     .missingTelegramSetting = [] { return std::string(); }};
  // The settings are empty, so the alert test below is refused for want of a token before anything
  // has to be sent.
  TelegramSender telegram("http://127.0.0.1:9", [] { return TelegramSettings(); }, log,
                          platform::postJson, [](std::chrono::milliseconds) {});
  TelegramControl control(BotApi("http://127.0.0.1:9"), ControlHooks(), log, clock);
  UsageHistory usage({"kestrel", "osprey"}, std::chrono::seconds(60));
  // The event is stamped with the present second because the usage handler answers relative to the
  // current time; its text "stop" is what the last check looks for.
  usage.addEvent("osprey", {platform::secondsNow(), UsageEventKind::kStopped, {}, {}, "stop"});
  std::vector<Route> routes =
      launcherRoutes(bots, settings, log, options, hooks, telegram, control, "pc", usage);
  struct Expected {
    const char* path;
    bool stream;
    bool mayBlock;
  } expected[] = {{"/", false, false},         {"/api/status", false, false},
                  {"/api/start", false, true}, {"/api/stop", false, true},
                  {"/api/settings", false, false}, {"/api/logs", true, false},
                  {"/api/history", false, false}, {"/api/options", false, true},
                  {"/api/bots", false, false}, {"/api/alerts/test", false, true},
                  {"/api/control", false, true}, {"/api/control/pair", false, false},
                  {"/api/usage", false, false}};
  // This must stop the test on a mismatch, since the loop indexes `expected` by the size of
  // `routes`, and the calls after it use fixed positions up to 12.
  ASSERT_EQ(routes.size(), std::size(expected));
  for (size_t i = 0; i < routes.size(); ++i) {
    EXPECT_EQ(routes[i].path, expected[i].path);
    EXPECT_EQ(static_cast<bool>(routes[i].stream), expected[i].stream) << routes[i].path;
    // A route has a handler exactly when it has no stream; one with both or neither fails here.
    EXPECT_EQ(static_cast<bool>(routes[i].handler), !expected[i].stream) << routes[i].path;
    EXPECT_EQ(routes[i].mayBlock, expected[i].mayBlock) << routes[i].path;
  }
  // The handlers answer from the objects they were given.
  Reply status = routes[1].handler({"GET", "/api/status", ""});
  EXPECT_NE(status.body.find("\"python\":\"/opt/python\""), std::string::npos) << status.body;
  EXPECT_NE(status.body.find(std::string("\"version\":\"") + kVersion + "\""), std::string::npos);
  log.addLog("System", "hello");
  // "hello" was logged before the stream opened, so it comes in the backlog, while "live" comes
  // through the queue.
  LineFeed feed = routes[5].stream([] {});
  ASSERT_EQ(feed.backlog.size(), 1u);
  log.addLog("System", "live");
  // Taking the line also empties the queue, so the check after feed.end() can show that no later
  // line was added.
  EXPECT_EQ(feed.queue->takeAll().size(), 1u);
  feed.end();
  log.addLog("System", "after the end");
  EXPECT_TRUE(feed.queue->takeAll().empty());
  Reply optionsReply = routes[7].handler({"GET", "/api/options", ""});
  EXPECT_NE(optionsReply.body.find("\"startWithWindows\":null"), std::string::npos) << optionsReply.body;
  Reply details = routes[8].handler({"GET", "/api/bots", ""});
  EXPECT_NE(details.body.find("\"name\":\"Osprey\""), std::string::npos) << details.body;
  Reply test = routes[9].handler({"POST", "/api/alerts/test", ""});
  // A refusal that names BOT_TOKEN shows that the handler asked the sender built above, with its
  // empty settings.
  EXPECT_EQ(test.status, 400u);
  EXPECT_NE(test.body.find("BOT_TOKEN"), std::string::npos) << test.body;
  Reply controlReply = routes[10].handler({"GET", "/api/control", ""});
  EXPECT_EQ(controlReply.body, "{\"bot\":null,\"on\":false,\"state\":\"off\",\"users\":[]}\n");
  EXPECT_EQ(routes[11].handler({"POST", "/api/control/pair", ""}).status, 400u);
  Reply usageReply = routes[12].handler({"GET", "/api/usage?bot=osprey", ""});
  EXPECT_NE(usageReply.body.find("\"text\":\"stop\""), std::string::npos) << usageReply.body;
}

}  // namespace
