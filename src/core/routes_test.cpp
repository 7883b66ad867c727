#include "core/routes.h"

#include <gtest/gtest.h>

#include "core/http_types.h"

namespace {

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
  EXPECT_EQ(matchRoute({"/api/status"}, "/other"), -1);
}

TEST(RoutesTest, RequestPathIgnoresTheQuery) {
  Request request{"GET", "/api/start?bot=all", ""};
  EXPECT_EQ(request.path(), "/api/start");
  EXPECT_EQ(request.query(), "bot=all");
}

TEST(RoutesTest, QueryParameter) {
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

TEST(RoutesTest, RequestGate) {
  using V = std::vector<std::string_view>;
  struct Case {
    const char* path;
    V hosts, origins, sites;
    unsigned status;  // 0: allowed
  } cases[] = {
      {"/api/status", {"localhost:8080"}, {}, {}, 0},
      {"/api/status", {"127.0.0.1:8080"}, {}, {}, 0},
      {"/api/status", {"[::1]:8080"}, {}, {}, 0},
      {"/api/status", {"LocalHost:8080"}, {}, {}, 0},
      {"/api/status", {"evil.example:8080"}, {}, {}, 403},
      {"/", {"evil.example:8080"}, {}, {}, 403},
      {"/api/status", {"localhost"}, {}, {}, 403},
      {"/api/status", {"localhost:80"}, {}, {}, 403},
      {"/api/status", {}, {}, {}, 403},
      {"/api/status", {"localhost:8080", "localhost:8080"}, {}, {}, 400},
      {"/", {"localhost:8080", "evil.example"}, {}, {}, 400},
      {"/api/start", {"localhost:8080"}, {"http://localhost:8080"}, {"same-origin"}, 0},
      {"/api/start", {"localhost:8080"}, {"http://127.0.0.1:8080"}, {}, 0},
      {"/api/start", {"localhost:8080"}, {"http://[::1]:8080"}, {}, 0},
      {"/api/start", {"localhost:8080"}, {"http://evil.example"}, {}, 403},
      {"/api/start", {"localhost:8080"}, {"null"}, {}, 403},
      {"/api/start", {"localhost:8080"}, {"http://localhost:8081"}, {}, 403},
      {"/api/start", {"localhost:8080"}, {"http://localhost:8080", "http://localhost:8080"}, {},
       403},
      {"/api/start", {"localhost:8080"}, {"http://localhost:8080", "http://evil.example"}, {},
       403},
      {"/api/start", {"localhost:8080"}, {}, {"cross-site"}, 403},
      {"/api/start", {"localhost:8080"}, {}, {"same-site"}, 403},
      {"/api/start", {"localhost:8080"}, {}, {"none", "cross-site"}, 403},
      {"/api/start", {"localhost:8080"}, {}, {"none"}, 0},
      // The page itself may be opened from anywhere that passes the Host check.
      {"/", {"localhost:8080"}, {"http://evil.example", "http://a.example"}, {"cross-site"}, 0},
      {"/apix", {"localhost:8080"}, {"http://evil.example"}, {}, 0},
  };
  for (const Case& c : cases) {
    auto refusal = refuseRequest({c.path, c.hosts, c.origins, c.sites});
    EXPECT_EQ(refusal ? refusal->status : 0u, c.status)
        << c.path << " hosts=" << c.hosts.size() << (c.hosts.empty() ? "" : c.hosts[0])
        << " origins=" << c.origins.size() << " sites=" << c.sites.size();
    if (refusal) EXPECT_FALSE(refusal->reason.empty());
  }
}

}  // namespace
