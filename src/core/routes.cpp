#include "core/routes.h"

#include <algorithm>
#include <cctype>

int matchRoute(const std::vector<std::string>& routePaths,
               std::string_view requestPath) {
  int catchAll = -1;
  for (size_t i = 0; i < routePaths.size(); ++i) {
    if (routePaths[i] == "/") {
      catchAll = static_cast<int>(i);
    } else if (routePaths[i] == requestPath) {
      return static_cast<int>(i);
    }
  }
  return catchAll;
}

namespace {

std::string lowerCase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool isOneOf(std::string_view text, std::initializer_list<std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), text) != allowed.end();
}

}  // namespace

std::optional<std::string> refuseRequest(const GateInput& request) {
  if (!request.host ||
      !isOneOf(lowerCase(*request.host),
               {"localhost:8080", "127.0.0.1:8080", "[::1]:8080"})) {
    return "Forbidden: unknown Host";
  }
  if (request.path.substr(0, 5) != "/api/") return std::nullopt;
  if (request.origin &&
      !isOneOf(*request.origin, {"http://localhost:8080", "http://127.0.0.1:8080",
                                 "http://[::1]:8080"})) {
    return "Forbidden: cross-origin request";
  }
  if (request.secFetchSite &&
      isOneOf(lowerCase(*request.secFetchSite), {"cross-site", "same-site"})) {
    return "Forbidden: cross-site request";
  }
  return std::nullopt;
}
