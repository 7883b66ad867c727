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

std::optional<Refusal> refuseRequest(const GateInput& request) {
  if (request.hosts.size() > 1) return Refusal{400, "Bad Request: more than one Host"};
  if (request.hosts.empty() ||
      !isOneOf(lowerCase(request.hosts.front()),
               {"localhost:8080", "127.0.0.1:8080", "[::1]:8080"})) {
    return Refusal{403, "Forbidden: unknown Host"};
  }
  if (request.path.substr(0, 5) != "/api/") return std::nullopt;
  if (request.origins.size() > 1) return Refusal{403, "Forbidden: more than one Origin"};
  for (std::string_view origin : request.origins) {
    if (!isOneOf(origin, {"http://localhost:8080", "http://127.0.0.1:8080",
                          "http://[::1]:8080"})) {
      return Refusal{403, "Forbidden: cross-origin request"};
    }
  }
  for (std::string_view site : request.secFetchSites) {
    if (isOneOf(lowerCase(site), {"cross-site", "same-site"})) {
      return Refusal{403, "Forbidden: cross-site request"};
    }
  }
  return std::nullopt;
}
