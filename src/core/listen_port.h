// The port the dashboard is served on. Users only ever see 8080; the
// environment variable KESTREL_PORT moves it so that tests, each with a
// launcher of its own, can run side by side.
#ifndef KESTREL_CORE_LISTEN_PORT_H_
#define KESTREL_CORE_LISTEN_PORT_H_

#include <optional>
#include <string>
#include <string_view>

inline constexpr unsigned short kDefaultPort = 8080;
inline constexpr char kPortVariable[] = "KESTREL_PORT";

// The port KESTREL_PORT's value `text` names: kDefaultPort when it is empty
// (unset), a whole number from 1 to 65535 as it is, and nothing for anything
// else.
std::optional<unsigned short> parseListenPort(std::string_view text);

// The address users open: "http://localhost:<port>".
std::string dashboardAddress(unsigned short port);

#endif  // KESTREL_CORE_LISTEN_PORT_H_
