// The gate is what keeps other web pages from driving the launcher, so its
// decision is compared with one worked out independently for any request,
// however malformed, together with the route it would then reach.
//
// The input is lines of the form "<tag><value>": P path, H Host, O Origin,
// S Sec-Fetch-Site (each header as often as its lines), R a route path (any
// number, in order), T a request target, N a query parameter name and L the
// port the launcher listens on (8080 without a line, or when it is no port).
// A header without a line is absent.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/fuzz_check.h"
#include "core/http_types.h"
#include "core/listen_port.h"
#include "core/routes.h"

namespace {

struct Input {
  std::string_view path;
  std::vector<std::string_view> hosts, origins, secFetchSites;
  std::vector<std::string> routes;
  std::string target;
  std::string name = "bot";
  unsigned short port = kDefaultPort;
};

Input describe(std::string_view data) {
  Input in;
  while (!data.empty()) {
    size_t lf = data.find('\n');
    std::string_view line = data.substr(0, lf);
    data.remove_prefix(lf == std::string_view::npos ? data.size() : lf + 1);
    if (line.empty()) continue;
    std::string_view value = line.substr(1);
    switch (line.front()) {
      case 'P': in.path = value; break;
      case 'H': in.hosts.push_back(value); break;
      case 'O': in.origins.push_back(value); break;
      case 'S': in.secFetchSites.push_back(value); break;
      case 'R': in.routes.emplace_back(value); break;
      case 'T': in.target = value; break;
      case 'N': in.name = value; break;
      case 'L': in.port = parseListenPort(value).value_or(in.port); break;
      default: break;
    }
  }
  return in;
}

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The three names of this launcher, each with its port.
std::vector<std::string> ourNames(unsigned short port) {
  std::vector<std::string> names;
  for (const char* host : {"localhost", "127.0.0.1", "[::1]"}) {
    names.push_back(std::string(host) + ":" + std::to_string(port));
  }
  return names;
}

// Exactly one Host, and it names this launcher.
bool hostAllowed(const std::vector<std::string_view>& hosts, unsigned short port) {
  if (hosts.size() != 1) return false;
  for (const std::string& h : ourNames(port)) {
    if (equalIgnoringAsciiCase(hosts[0], h)) return true;
  }
  return false;
}

bool isApi(std::string_view path) { return path.rfind("/api/", 0) == 0; }

// More than one Origin, or one that is not this launcher's.
bool foreignOrigin(const std::vector<std::string_view>& origins, unsigned short port) {
  if (origins.size() > 1) return true;
  for (std::string_view origin : origins) {
    bool ours = false;
    for (const std::string& name : ourNames(port)) {
      ours = ours || origin == "http://" + name;
    }
    if (!ours) return true;
  }
  return false;
}

bool crossSite(const std::vector<std::string_view>& sites) {
  for (std::string_view site : sites) {
    if (equalIgnoringAsciiCase(site, "cross-site") || equalIgnoringAsciiCase(site, "same-site")) {
      return true;
    }
  }
  return false;
}

void checkGate(const Input& in) {
  GateInput gate{in.path, in.hosts, in.origins, in.secFetchSites};
  std::optional<Refusal> refusal = refuseRequest(gate, in.port);
  if (refusal) FUZZ_CHECK(!refusal->reason.empty());
  bool allowed = !refusal;
  // Two Host headers make a malformed request; every other refusal is 403.
  if (refusal) FUZZ_CHECK(refusal->status == (in.hosts.size() > 1 ? 400u : 403u));

  if (allowed) {
    FUZZ_CHECK(hostAllowed(in.hosts, in.port));
    if (isApi(in.path)) {
      FUZZ_CHECK(!foreignOrigin(in.origins, in.port));
      FUZZ_CHECK(!crossSite(in.secFetchSites));
    }
  }
  // Nor may the gate turn away what the dashboard itself sends.
  bool expected =
      hostAllowed(in.hosts, in.port) &&
      (!isApi(in.path) || (!foreignOrigin(in.origins, in.port) && !crossSite(in.secFetchSites)));
  FUZZ_CHECK(allowed == expected);

  int index = matchRoute(in.routes, in.path);
  int exact = -1, catchAll = -1;
  for (size_t i = 0; i < in.routes.size(); ++i) {
    if (in.routes[i] == "/") {
      catchAll = static_cast<int>(i);
    } else if (exact < 0 && in.routes[i] == in.path) {
      exact = static_cast<int>(i);
    }
  }
  if (exact >= 0) {
    FUZZ_CHECK(index >= 0 && in.routes[index] == in.path && in.path != "/");
  } else if (catchAll >= 0) {
    FUZZ_CHECK(index >= 0 && in.routes[index] == "/");
  } else {
    FUZZ_CHECK(index == -1);
  }
  // Whatever the route table, an allowed request never reaches an API
  // route from another site.
  if (allowed && index >= 0 && isApi(in.routes[index])) {
    FUZZ_CHECK(!foreignOrigin(in.origins, in.port) && !crossSite(in.secFetchSites));
  }
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(c | 0x20);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Form decoding, or nothing for a "%" not followed by two hex digits.
std::optional<std::string> formDecode(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    if (text.front() == '%') {
      if (text.size() < 3 || hexDigit(text[1]) < 0 || hexDigit(text[2]) < 0) {
        return std::nullopt;
      }
      out.push_back(static_cast<char>(hexDigit(text[1]) * 16 + hexDigit(text[2])));
      text.remove_prefix(3);
    } else {
      out.push_back(text.front() == '+' ? ' ' : text.front());
      text.remove_prefix(1);
    }
  }
  return out;
}

void checkQuery(const Input& in) {
  Request request{"GET", in.target, ""};
  std::string value = queryParameter(request, in.name);

  size_t mark = in.target.find('?');
  FUZZ_CHECK(request.path() == std::string_view(in.target).substr(0, mark));
  std::string_view query;
  if (mark != std::string::npos) query = std::string_view(in.target).substr(mark + 1);
  FUZZ_CHECK(request.query() == query);

  // The first pair whose name decodes to `name` and whose value decodes.
  std::string expected;
  bool plain = query.find_first_of("%+") == std::string_view::npos;
  bool found = false;
  for (size_t from = 0; !found && from <= query.size();) {
    size_t amp = query.find('&', from);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view pair = query.substr(from, amp - from);
    from = amp + 1;
    size_t eq = pair.find('=');
    std::string_view rawName = pair.substr(0, eq);
    std::string_view rawValue = eq == std::string_view::npos ? "" : pair.substr(eq + 1);
    auto decodedName = formDecode(rawName);
    if (!decodedName || *decodedName != in.name) continue;
    if (auto decodedValue = formDecode(rawValue)) {
      expected = *decodedValue;
      found = true;
    }
    // Without escapes, decoding must not change a byte.
    if (plain) {
      FUZZ_CHECK(found && expected == rawValue);
    }
  }
  FUZZ_CHECK(value == expected);
}

std::string withCase(std::string_view text, bool upper) {
  std::string out(text);
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in = describe(std::string_view(reinterpret_cast<const char*>(data), size));
  checkGate(in);
  checkQuery(in);

  // Host names and Sec-Fetch-Site values are case-insensitive, so the same
  // request in other letter cases must be judged the same way; an input
  // rarely spells them in more than one case by itself.
  for (bool upper : {true, false}) {
    std::vector<std::string> hosts, sites;
    for (std::string_view h : in.hosts) hosts.push_back(withCase(h, upper));
    for (std::string_view s : in.secFetchSites) sites.push_back(withCase(s, upper));
    Input variant = in;
    variant.hosts.assign(hosts.begin(), hosts.end());
    variant.secFetchSites.assign(sites.begin(), sites.end());
    checkGate(variant);
    FUZZ_CHECK(
        refuseRequest({in.path, in.hosts, in.origins, in.secFetchSites}, in.port).has_value() ==
        refuseRequest({variant.path, variant.hosts, variant.origins, variant.secFetchSites},
                      in.port)
            .has_value());
  }
  return 0;
}
