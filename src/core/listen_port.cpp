/*
 * Turns the port setting's text into a number and a port into the dashboard's address. Zero has a
 * check of its own because parseWholeNumber is given only the upper bound.
 */
#include "core/listen_port.h"

#include <cstdint>

#include "core/whole_number.h"

std::optional<unsigned short> parseListenPort(std::string_view text) {
  if (text.empty()) return kDefaultPort;
  std::optional<uint64_t> port = parseWholeNumber(text, 65535);
  if (!port || *port == 0) return std::nullopt;
  return static_cast<unsigned short>(*port);
}

std::string dashboardAddress(unsigned short port) {
  return "http://localhost:" + std::to_string(port);
}
