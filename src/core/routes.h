// Route matching and the request gate: pure decisions about a request, made
// before any handler runs.
#ifndef KESTREL_CORE_ROUTES_H_
#define KESTREL_CORE_ROUTES_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The index of the route for `requestPath` among `routePaths`: a path other
// than "/" matches only itself exactly (a trailing slash makes another path);
// "/" takes every request that no other path matches. Returns -1 when nothing
// matches (there is no "/" route).
int matchRoute(const std::vector<std::string>& routePaths,
               std::string_view requestPath);

struct GateInput {
  std::string_view path;
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> secFetchSite;
};

// Only the local dashboard may drive the launcher. Another page the user
// visits could otherwise start bots or replace the settings with a plain
// image tag, and read the settings (passwords, tokens) through DNS
// rebinding. Returns the reason to refuse the request with 403, or nothing
// when it may go on.
std::optional<std::string> refuseRequest(const GateInput& request);

#endif  // KESTREL_CORE_ROUTES_H_
