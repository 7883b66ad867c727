/*
 * Tests the decisions made before a handler runs, along with the request parsing they lean on.
 * Most tests are tables of cases run through one loop, with the input printed on failure so that
 * the row can be found. The gate is tested alone first and then through decideRequest, which adds
 * the read outcomes, the route and whether the connection is kept.
 */
#include "core/routes.h"

#include <gtest/gtest.h>

#include "core/http_types.h"

namespace {

// "/" stands first in the list, so these cases also show that an exact path later on wins over it.
// A trailing slash, another case, a shorter path and a longer one all fall to the catch-all, as
// matching is by whole string and not by prefix.
TEST(RoutesTest, ExactPathsAndCatchAll) {
  const std::vector<std::string> paths = {"/", "/api/status", "/api/start",
                                          "/api/stop", "/api/settings", "/api/logs"};
  struct Case {
    const char* path;
    int route;
  } cases[] = {
      {"/", 0},           {"/api/status", 1},  {"/api/start", 2},
      {"/api/logs", 5},   {"/api/status/", 0}, {"/favicon.ico", 0},
      {"/API/status", 0}, {"/api", 0},         {"/api/settingsx", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(matchRoute(paths, c.path), c.route) << c.path;
  // Without a "/" route there is nothing to fall back on.
  EXPECT_EQ(matchRoute({"/api/status"}, "/other"), -1);
}

TEST(RoutesTest, RequestPathIgnoresTheQuery) {
  // The target is given as sent, query included; routing must see the part before "?" alone, or no
  // path with parameters would match exactly.
  Request request{"GET", "/api/start?bot=all", ""};
  EXPECT_EQ(request.path(), "/api/start");
  EXPECT_EQ(request.query(), "bot=all");
}

TEST(RoutesTest, QueryParameter) {
  // An empty `bot` stands for a parameter that is missing, has no value or does not decode, since
  // queryParameter gives the same answer for all three. The rows also fix that the first usable
  // value wins, that names are compared with case, and that "%6B" and "+" are decoded.
  struct Case {
    const char* target;
    const char* bot;
  } cases[] = {
      {"/api/start?bot=all", "all"},
      {"/api/start?x=1&bot=osprey&bot=kestrel", "osprey"},
      {"/api/start?bot=%6Bestrel", "kestrel"},
      {"/api/start?bot=a+b", "a b"},
      {"/api/start?bot=%zz", ""},
      {"/api/start?bot=%", ""},
      {"/api/start?bot=%4", ""},
      {"/api/start?bot=%zz&bot=all", "all"},
      {"/api/start?bot", ""},
      {"/api/start", ""},
      {"/api/start?Bot=all", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(queryParameter({"GET", c.target, ""}, "bot"), c.bot) << c.target;
  }
}

// The rows go from the Host check, which holds for each path, to the Origin and Sec-Fetch-Site
// checks, which hold under "/api/" alone. A row usually differs from an allowed one in a single
// value, so a failure points at one rule.
TEST(RoutesTest, RequestGate) {
  using V = std::vector<std::string_view>;
  struct Case {
    // A Host or Origin must match this port exactly: with 8080, "localhost:18080" is refused
    // although it ends in the same digits, and with 18081, "localhost:1808" is refused although it
    // is a prefix.
    unsigned short port;  // the one the launcher listens on
    const char* path;
    // An empty list means that the header was not sent. That is refused for Host but allowed for
    // the other two.
    V hosts, origins, sites;
    // Zero is free to mean "allowed" because a refusal here is 400 or 403.
    unsigned status;  // 0: allowed
  } cases[] = {
      {8080, "/api/status", {"localhost:8080"}, {}, {}, 0},
      {8080, "/api/status", {"127.0.0.1:8080"}, {}, {}, 0},
      {8080, "/api/status", {"[::1]:8080"}, {}, {}, 0},
      {8080, "/api/status", {"LocalHost:8080"}, {}, {}, 0},
      {8080, "/api/status", {"evil.example:8080"}, {}, {}, 403},
      {8080, "/", {"evil.example:8080"}, {}, {}, 403},
      {8080, "/api/status", {"localhost"}, {}, {}, 403},
      {8080, "/api/status", {"localhost:80"}, {}, {}, 403},
      {8080, "/api/status", {"localhost:18080"}, {}, {}, 403},
      {8080, "/api/status", {}, {}, {}, 403},
      {8080, "/api/status", {"localhost:8080", "localhost:8080"}, {}, {}, 400},
      {8080, "/", {"localhost:8080", "evil.example"}, {}, {}, 400},
      {8080, "/api/start", {"localhost:8080"}, {"http://localhost:8080"}, {"same-origin"}, 0},
      {8080, "/api/start", {"localhost:8080"}, {"http://127.0.0.1:8080"}, {}, 0},
      {8080, "/api/start", {"localhost:8080"}, {"http://[::1]:8080"}, {}, 0},
      {8080, "/api/start", {"localhost:8080"}, {"http://evil.example"}, {}, 403},
      {8080, "/api/start", {"localhost:8080"}, {"null"}, {}, 403},
      {8080, "/api/start", {"localhost:8080"}, {"http://localhost:8081"}, {}, 403},
      {8080, "/api/start", {"localhost:8080"}, {"http://LOCALHOST:8080"}, {}, 403},
      {8080, "/api/start", {"localhost:8080"}, {"https://localhost:8080"}, {}, 403},
      {8080, "/api/start", {"localhost:8080"}, {"http://localhost:8080/"}, {}, 403},
      {8080, "/api/start", {"localhost:8080"}, {"http://localhost:8080", "http://localhost:8080"},
       {}, 403},
      {8080, "/api/start", {"localhost:8080"}, {"http://localhost:8080", "http://evil.example"},
       {}, 403},
      {8080, "/api/start", {"localhost:8080"}, {}, {"cross-site"}, 403},
      {8080, "/api/start", {"localhost:8080"}, {}, {"same-site"}, 403},
      {8080, "/api/start", {"localhost:8080"}, {}, {"none", "cross-site"}, 403},
      {8080, "/api/start", {"localhost:8080"}, {}, {"none"}, 0},
      // The page itself may be opened from anywhere that passes the Host check.
      {8080, "/", {"localhost:8080"}, {"http://evil.example", "http://a.example"}, {"cross-site"},
       0},
      {8080, "/apix", {"localhost:8080"}, {"http://evil.example"}, {}, 0},
      // On another port that port alone is this launcher's, in a Host and in
      // an Origin: 8080 is then some other program.
      {18081, "/api/status", {"localhost:18081"}, {}, {}, 0},
      {18081, "/api/status", {"127.0.0.1:18081"}, {}, {}, 0},
      {18081, "/api/status", {"[::1]:18081"}, {}, {}, 0},
      {18081, "/api/status", {"localhost:8080"}, {}, {}, 403},
      {18081, "/", {"127.0.0.1:8080"}, {}, {}, 403},
      {18081, "/api/status", {"localhost:1808"}, {}, {}, 403},
      {18081, "/api/start", {"localhost:18081"}, {"http://[::1]:18081"}, {}, 0},
      {18081, "/api/start", {"localhost:18081"}, {"http://localhost:8080"}, {}, 403},
      {1, "/api/start", {"localhost:1"}, {"http://127.0.0.1:1"}, {}, 0},
      {65535, "/api/start", {"[::1]:65535"}, {"http://localhost:65535"}, {}, 0},
  };
  for (const Case& c : cases) {
    // The views point into string literals, so copying the lists into a GateInput leaves nothing
    // dangling.
    auto refusal = refuseRequest({c.path, c.hosts, c.origins, c.sites}, c.port);
    EXPECT_EQ(refusal ? refusal->status : 0u, c.status)
        << c.port << " " << c.path << " hosts=" << c.hosts.size()
        << (c.hosts.empty() ? "" : c.hosts[0]) << " origins=" << c.origins.size()
        << (c.origins.empty() ? "" : c.origins[0]) << " sites=" << c.sites.size();
    // decideRequest sends the reason as the reply's text, so a refusal without one would reach the
    // user as a blank line.
    if (refusal) EXPECT_FALSE(refusal->reason.empty());
  }
}

// Follows a request through each read outcome and then through the gate and the routes. Rows for a
// failed read carry a gate input that would pass, so the expected status can come from the outcome
// alone.
TEST(RoutesTest, DecideRequest) {
  using A = RequestDecision::Action;
  // "/api/logs" is at index 2 and the catch-all at 0, so the two routed rows expect different
  // numbers.
  const std::vector<std::string> paths = {"/", "/api/status", "/api/logs"};
  const GateInput ok{"/api/logs", {"localhost:8080"}, {}, {}};
  struct Case {
    const char* name;
    ReadOutcome outcome;
    GateInput gate;
    A action;
    unsigned status;  // of a reply
    // The 403 rows expect the connection to stay open, while 400, 413 and 431 expect it to close.
    // In rows that close or route, this value is not compared.
    bool keepAlive;   // after a reply
    size_t route;
  } cases[] = {
      {"a whole request", ReadOutcome::kRequest, ok, A::kRoute, 0, true, 2},
      {"catch-all", ReadOutcome::kRequest, {"/x", {"localhost:8080"}, {}, {}}, A::kRoute, 0,
       true, 0},
      {"closed between requests", ReadOutcome::kEndOfStream, ok, A::kClose, 0, false, 0},
      {"broken connection", ReadOutcome::kBroken, ok, A::kClose, 0, false, 0},
      {"body over the limit", ReadOutcome::kBodyTooLarge, ok, A::kReply, 413, false, 0},
      {"headers over the limit", ReadOutcome::kHeaderTooLarge, ok, A::kReply, 431, false, 0},
      {"not HTTP", ReadOutcome::kMalformed, ok, A::kReply, 400, false, 0},
      {"foreign host", ReadOutcome::kRequest, {"/", {"evil.example"}, {}, {}}, A::kReply, 403,
       true, 0},
      {"two hosts", ReadOutcome::kRequest, {"/", {"localhost:8080", "localhost:8080"}, {}, {}},
       A::kReply, 400, false, 0},
      {"foreign origin", ReadOutcome::kRequest,
       {"/api/logs", {"localhost:8080"}, {"http://evil.example"}, {}}, A::kReply, 403, true, 0},
  };
  for (const Case& c : cases) {
    RequestDecision d = decideRequest(c.outcome, c.gate, 8080, paths);
    EXPECT_EQ(d.action, c.action) << c.name;
    // The reply's fields are checked only when a reply is made. For kRoute and kClose the status
    // in the table is just a filler.
    if (d.action == A::kReply) {
      EXPECT_EQ(d.reply.status, c.status) << c.name;
      EXPECT_EQ(d.keepAlive, c.keepAlive) << c.name;
      EXPECT_EQ(d.reply.contentType, Reply::kPlainText) << c.name;
      EXPECT_FALSE(d.reply.body.empty()) << c.name;
    }
    // The index has a meaning for kRoute alone; in other decisions it keeps its default of 0.
    if (d.action == A::kRoute) EXPECT_EQ(d.route, c.route) << c.name;
  }
  // The lone route is not "/", so "/api/logs" passes the gate and then finds no handler.
  EXPECT_EQ(decideRequest(ReadOutcome::kRequest, ok, 8080, {"/api/status"}).reply.status, 404u);
  // The gate is asked about the server's own port.
  EXPECT_EQ(decideRequest(ReadOutcome::kRequest, ok, 18081, paths).reply.status, 403u);
}

}  // namespace
