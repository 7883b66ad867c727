// Route matching and the request gate: pure decisions about a request, made
// before any handler runs.
#ifndef KESTREL_CORE_ROUTES_H_
#define KESTREL_CORE_ROUTES_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http_types.h"

// The index of the route for `requestPath` among `routePaths`: a path other
// than "/" matches only itself exactly (a trailing slash makes another path);
// "/" takes every request that no other path matches. Returns -1 when nothing
// matches (there is no "/" route).
int matchRoute(const std::vector<std::string>& routePaths,
               std::string_view requestPath);

// The headers the gate looks at, each with every value the request carries.
struct GateInput {
  std::string_view path;
  std::vector<std::string_view> hosts;
  std::vector<std::string_view> origins;
  std::vector<std::string_view> secFetchSites;
};

struct Refusal {
  unsigned status;
  std::string reason;
};

// Only the local dashboard may drive the launcher. Another page the user
// visits could otherwise start bots or replace the settings with a plain
// image tag, and read the settings (passwords, tokens) through DNS
// rebinding. A request with two Host headers is malformed (400); one whose
// Host is not this launcher's (localhost, 127.0.0.1 or [::1] with `port`, the
// one it listens on), or an API request from another web origin, is refused
// with 403, also when it names two origins. Returns the refusal, or nothing
// when the request may go on.
std::optional<Refusal> refuseRequest(const GateInput& request, unsigned short port);

// How reading a request from a connection ended.
enum class ReadOutcome {
  kRequest,         // a whole request
  kEndOfStream,     // the client closed the connection between requests
  kBodyTooLarge,    // a body over the server's limit
  kHeaderTooLarge,  // a header section over the server's limit
  kMalformed,       // not HTTP
  kBroken,          // the connection failed
};

// What the server does about one request.
struct RequestDecision {
  enum class Action {
    kClose,  // close the connection, answering nothing
    kReply,  // write `reply`, then keep the connection only if `keepAlive`
    kRoute,  // give the request to route number `route`
  };
  Action action;
  Reply reply{};
  bool keepAlive = false;
  size_t route = 0;
};

// Everything decided about a request before any handler runs: the answer to
// a request that could not be read, the gate (for a server listening on
// `port`), and the route. `gate` is looked at only for a whole request.
RequestDecision decideRequest(ReadOutcome outcome, const GateInput& gate, unsigned short port,
                              const std::vector<std::string>& routePaths);

#endif  // KESTREL_CORE_ROUTES_H_
