#include "core/routes.h"

#include <algorithm>
#include <array>

#include "core/lower_case.h"

int matchRoute(const std::vector<std::string>& routePaths,
               std::string_view requestPath) {
  int catchAll = -1;
  for (size_t i = 0; i < routePaths.size(); ++i) {
    if (routePaths[i] == "/") {
      // Only remembered, so that an exact match later in the list still wins wherever "/" stands.
      catchAll = static_cast<int>(i);
    } else if (routePaths[i] == requestPath) {
      return static_cast<int>(i);
    }
  }
  return catchAll;
}

namespace {

bool isOneOf(std::string_view text, std::initializer_list<std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), text) != allowed.end();
}

// The hosts this launcher answers as, with the port it listens on.
using OurHosts = std::array<std::string, 3>;

OurHosts ourHosts(unsigned short port) {
  std::string suffix = ":" + std::to_string(port);
  // The port is part of each name, and the IPv6 address keeps its brackets as in a Host header.
  // The names are in lower case, so a Host is lowered before it is compared.
  return {"localhost" + suffix, "127.0.0.1" + suffix, "[::1]" + suffix};
}

bool isOurs(std::string_view text, const OurHosts& hosts) {
  return std::find(hosts.begin(), hosts.end(), text) != hosts.end();
}

}  // namespace

std::optional<Refusal> refuseRequest(const GateInput& request, unsigned short port) {
  const OurHosts hosts = ourHosts(port);
  // The count is checked before the names, so two Host headers give 400 even when both are ours.
  if (request.hosts.size() > 1) return Refusal{400, "Bad Request: more than one Host"};
  if (request.hosts.empty() || !isOurs(lowerCase(request.hosts.front()), hosts)) {
    return Refusal{403, "Forbidden: unknown Host"};
  }
  // From here on the checks concern the API alone; "/" and "/apix" pass once their Host is
  // accepted. A path shorter than five characters just compares unequal.
  if (request.path.substr(0, 5) != "/api/") return std::nullopt;
  if (request.origins.size() > 1) return Refusal{403, "Forbidden: more than one Origin"};
  for (std::string_view origin : request.origins) {
    // Compared as sent: browsers write an origin in lower case.
    if (origin.substr(0, 7) != "http://" || !isOurs(origin.substr(7), hosts)) {
      return Refusal{403, "Forbidden: cross-origin request"};
    }
  }
  for (std::string_view site : request.secFetchSites) {
    // Just these two values refuse; others, such as "same-origin" and "none", pass, as does a
    // request without the header.
    if (isOneOf(lowerCase(site), {"cross-site", "same-site"})) {
      return Refusal{403, "Forbidden: cross-site request"};
    }
  }
  return std::nullopt;
}

namespace {

RequestDecision reply(unsigned status, std::string text, bool keepAlive) {
  return {RequestDecision::Action::kReply, {status, Reply::kPlainText, std::move(text)},
          keepAlive};
}

}  // namespace

RequestDecision decideRequest(ReadOutcome outcome, const GateInput& gate, unsigned short port,
                              const std::vector<std::string>& routePaths) {
  // After a request that could not be read whole, the rest of the
  // connection cannot be trusted to start a new one.
  switch (outcome) {
    case ReadOutcome::kRequest:
      break;
    case ReadOutcome::kEndOfStream:
    case ReadOutcome::kBroken:
      return {RequestDecision::Action::kClose};
    case ReadOutcome::kBodyTooLarge:
      return reply(413, "Request body too large\n", false);
    case ReadOutcome::kHeaderTooLarge:
      return reply(431, "Request header too large\n", false);
    case ReadOutcome::kMalformed:
      return reply(400, "Bad Request\n", false);
  }
  if (auto refusal = refuseRequest(gate, port)) {
    // A 400 from the gate closes the connection, as for a malformed request. A 403 keeps it, since
    // that request was read whole and the next one can follow.
    return reply(refusal->status, refusal->reason + "\n", refusal->status != 400);
  }
  int index = matchRoute(routePaths, gate.path);
  // Must come before the cast below, which would turn -1 into a huge index.
  if (index < 0) return reply(404, "Not Found\n", true);
  return {RequestDecision::Action::kRoute, {}, true, static_cast<size_t>(index)};
}
