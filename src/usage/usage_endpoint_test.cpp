/*
 * Checks the usage reply without a server: a history is filled by hand, a request goes through
 * get() at a fixed second and in a fixed zone, and the JSON is parsed back. The first test covers
 * refusals and the accepted edges of both parameters. The second reads one filled history through
 * a span of an hour and one of a day, for two minute lengths, so that an entry left out of the
 * shorter span must turn up in the longer.
 */
#include "usage/usage_endpoint.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "core/time_format.h"

namespace json = boost::json;

namespace {

using namespace std::chrono_literals;

constexpr int64_t kDay = 86400;
// 1771200 seconds, a multiple of both minute lengths used below, so samples at kNow - i * m end on
// whole minutes.
constexpr int64_t kNow = 20 * kDay + 12 * 3600;  // 12:00 of this clock's day 20

// Seven hours ahead of UTC, on 2026-12-(day) of the seconds.
platform::LocalTime localTime(int64_t second) {
  // For kNow: 1771200 + 25200 = 1796400, which is day 20 with 68400 seconds left, so 2026-12-14
  // 19:00:00. Taking 6 off gives a real day of December for local days 7 to 37.
  int64_t local = second + 7 * 3600;
  int64_t rest = local % kDay;
  return {2026, 12, static_cast<int>(local / kDay - 6), static_cast<int>(rest / 3600),
          static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60), 7 * 3600};
}

Reply get(const UsageHistory& history, const std::string& target,
          const std::string& method = "GET") {
  return apiUsage(history, {method, target, ""}, kNow, localTime);
}

// A case is wrong in one parameter alone, so the message compared below shows which check refused
// it.
TEST(UsageEndpointTest, RefusesWhatIsNotABotOrASpanOfHours) {
  UsageHistory history({"kestrel", "osprey"}, 60s);
  struct Case {
    const char* target;
    unsigned status;
    const char* message;
  } cases[] = {
      {"/api/usage", 400, "bot harus kestrel atau osprey"},
      {"/api/usage?bot=", 400, "bot harus kestrel atau osprey"},
      {"/api/usage?bot=eagle", 400, "bot harus kestrel atau osprey"},
      {"/api/usage?bot=kestrel%00", 400, "bot harus kestrel atau osprey"},
      {"/api/usage?bot=kestrel&hours=0", 400, "hours harus bilangan bulat 1 sampai 168"},
      {"/api/usage?bot=kestrel&hours=169", 400, "hours harus bilangan bulat 1 sampai 168"},
      {"/api/usage?bot=kestrel&hours=-1", 400, "hours harus bilangan bulat 1 sampai 168"},
      {"/api/usage?bot=kestrel&hours=1.5", 400, "hours harus bilangan bulat 1 sampai 168"},
      {"/api/usage?bot=kestrel&hours=", 400, "hours harus bilangan bulat 1 sampai 168"},
      {"/api/usage?bot=kestrel&hours=24h", 400, "hours harus bilangan bulat 1 sampai 168"},
      {"/api/usage?bot=kestrel&hours=99999999999999999999", 400,
       "hours harus bilangan bulat 1 sampai 168"},
  };
  for (const Case& c : cases) {
    Reply reply = get(history, c.target);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(json::parse(reply.body).at("message").as_string(), c.message) << c.target;
  }
  // The bot is a known one here, so the 405 can come from the method alone.
  EXPECT_EQ(get(history, "/api/usage?bot=kestrel", "POST").status, 405u);
  // Both ends of the range, 1 and 168, are accepted. The history is still empty, so a bot without
  // samples also gets a 200.
  for (const char* target : {"/api/usage?bot=KESTREL", "/api/usage?bot=Osprey&hours=168",
                             "/api/usage?bot=osprey&hours=1"}) {
    EXPECT_EQ(get(history, target).status, 200u) << target;
  }
}

TEST(UsageEndpointTest, TheSpanAsArraysOfOneLengthOldestFirst) {
  for (std::chrono::seconds minute : {60s, 1s}) {
    SCOPED_TRACE(minute.count());
    const int64_t m = minute.count();
    UsageHistory history({"kestrel", "osprey"}, minute);
    // Thirty hours of minutes, but for a gap of ten where the launcher did
    // not run; the last but one a minute the bot did not run.
    for (int64_t i = 30 * 60 - 1; i >= 0; --i) {
      // The gap lies beyond the 60 minutes of the shorter span and within the 1440 of the longer,
      // which is why 1430 entries are expected there and 60 in the other.
      if (i >= 100 && i < 110) continue;
      bool stopped = i == 1;
      // Oldest first, since addSample refuses a sample that is not newer than the last. Memory is
      // 1000 + i KiB, so the newest, at i = 0, must come out as 1000 * 1024 bytes.
      history.addSample("kestrel", {static_cast<uint32_t>(kNow - i * m),
                                    stopped ? 0u : 1000u + static_cast<uint32_t>(i),
                                    stopped ? 0.f : 0.125f, stopped ? 0u : 7u, !stopped, !stopped});
    }
    // The event 25 hours back falls outside both spans, the one 61 minutes back is in the day's
    // span but not the hour's, and the one 30 minutes back is in both.
    history.addEvent("kestrel", {kNow - 25 * 60 * m, UsageEventKind::kStarted, {}, {}, "old"});
    history.addEvent("kestrel", {kNow - 61 * m, UsageEventKind::kEnded, {}, 9, "<end>"});
    history.addEvent("kestrel", {kNow - 30 * m, UsageEventKind::kSilent, {}, {}, "quiet"});

    for (int64_t hours : {1, 24}) {
      SCOPED_TRACE(hours);
      Reply reply = get(history, "/api/usage?bot=Kestrel&hours=" + std::to_string(hours));
      ASSERT_EQ(reply.status, 200u);
      EXPECT_EQ(reply.contentType, "application/json");
      json::object body = json::parse(reply.body).as_object();
      EXPECT_EQ(body.at("bot").as_string(), "kestrel");
      EXPECT_EQ(body.at("hours").as_int64(), hours);
      EXPECT_EQ(body.at("minuteSeconds").as_int64(), m);
      // Sixty minutes an hour, less the gap where it falls in the span.
      size_t count = static_cast<size_t>(hours * 60 - (hours == 24 ? 10 : 0));
      for (const char* key : {"t", "memoryBytes", "cpuPercent", "lines", "running"}) {
        EXPECT_EQ(body.at(key).as_array().size(), count) << key;
      }
      const json::array& t = body.at("t").as_array();
      EXPECT_EQ(t.back().as_string(), "2026-12-14T19:00:00+07:00");
      // A sample exactly at "from" is not part of the span. For one hour of 60-second minutes
      // "from" is 18:00:00 and the first entry 18:01:00, 59 minutes before the last.
      int64_t oldest = kNow - (hours * 60 - 1) * m;
      EXPECT_EQ(t.front().as_string(), isoLocalTime(localTime(oldest)));
      EXPECT_EQ(body.at("from").as_string(), isoLocalTime(localTime(kNow - hours * 60 * m)));
      EXPECT_EQ(body.at("to").as_string(), "2026-12-14T19:00:00+07:00");
      EXPECT_EQ(body.at("memoryBytes").as_array().back().as_int64(), 1000 * 1024);
      // 0.125 is exact in binary, so this pins two decimals with the half rounded up.
      EXPECT_EQ(body.at("cpuPercent").as_array().back().as_double(), 0.13);
      EXPECT_EQ(body.at("lines").as_array().back().as_int64(), 7);
      EXPECT_EQ(body.at("running").as_array().back().as_bool(), true);
      // The minute it did not run.
      size_t last = count - 2;
      // Memory and CPU are null where nothing was measured, while the line count stays a plain 0.
      EXPECT_TRUE(body.at("memoryBytes").as_array()[last].is_null());
      EXPECT_TRUE(body.at("cpuPercent").as_array()[last].is_null());
      EXPECT_EQ(body.at("lines").as_array()[last].as_int64(), 0);
      EXPECT_EQ(body.at("running").as_array()[last].as_bool(), false);

      const json::array& events = body.at("events").as_array();
      ASSERT_EQ(events.size(), hours == 1 ? 1u : 2u);
      const json::object& silent = events.back().as_object();
      EXPECT_EQ(silent.at("kind").as_string(), "silent");
      EXPECT_EQ(silent.at("text").as_string(), "quiet");
      EXPECT_EQ(silent.at("t").as_string(), isoLocalTime(localTime(kNow - 30 * m)));
      // The key is absent for events other than an end; an end whose code is not known has the key
      // with null, as checked below.
      EXPECT_FALSE(silent.contains("code"));
      if (hours == 24) {
        const json::object& ended = events.front().as_object();
        EXPECT_EQ(ended.at("kind").as_string(), "ended");
        EXPECT_EQ(ended.at("text").as_string(), "<end>");
        EXPECT_TRUE(ended.at("code").is_null());
        EXPECT_EQ(ended.at("signal").as_int64(), 9);
      }
    }
  }
}

}  // namespace
