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
  using O = std::optional<std::string_view>;
  struct Case {
    const char* path;
    O host, origin, site;
    bool allowed;
  } cases[] = {
      {"/api/status", "localhost:8080", {}, {}, true},
      {"/api/status", "127.0.0.1:8080", {}, {}, true},
      {"/api/status", "[::1]:8080", {}, {}, true},
      {"/api/status", "LocalHost:8080", {}, {}, true},
      {"/api/status", "evil.example:8080", {}, {}, false},
      {"/", "evil.example:8080", {}, {}, false},
      {"/api/status", "localhost", {}, {}, false},
      {"/api/status", "localhost:80", {}, {}, false},
      {"/api/status", {}, {}, {}, false},
      {"/api/start", "localhost:8080", "http://localhost:8080", "same-origin", true},
      {"/api/start", "localhost:8080", "http://127.0.0.1:8080", {}, true},
      {"/api/start", "localhost:8080", "http://[::1]:8080", {}, true},
      {"/api/start", "localhost:8080", "http://evil.example", {}, false},
      {"/api/start", "localhost:8080", "null", {}, false},
      {"/api/start", "localhost:8080", "http://localhost:8081", {}, false},
      {"/api/start", "localhost:8080", {}, "cross-site", false},
      {"/api/start", "localhost:8080", {}, "same-site", false},
      {"/api/start", "localhost:8080", {}, "none", true},
      // The page itself may be opened from anywhere that passes the Host check.
      {"/", "localhost:8080", "http://evil.example", "cross-site", true},
      {"/apix", "localhost:8080", "http://evil.example", {}, true},
  };
  for (const Case& c : cases) {
    auto reason = refuseRequest({c.path, c.host, c.origin, c.site});
    EXPECT_EQ(!reason.has_value(), c.allowed)
        << c.path << " host=" << c.host.value_or("-") << " origin=" << c.origin.value_or("-")
        << " site=" << c.site.value_or("-");
  }
}

}  // namespace
