#include "platform/startup_shortcut.h"

#include <unistd.h>

#include <vector>

namespace platform {

bool startupShortcutAvailable() { return false; }

std::string programPath() {
  // Linux names the program behind this link; systems without /proc fail
  // the readlink, and the path is then unknown. readlink does not say
  // whether it cut the name short, so the buffer grows until it has room
  // to spare.
  for (size_t size = 256; size <= 65536; size *= 2) {
    std::vector<char> buffer(size);
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return "";
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
  }
  return "";
}

std::string startupShortcutFile() { return ""; }

bool startupShortcutPointsAt(const std::string&, const std::string&) { return false; }

bool setStartupShortcut(bool on, const std::string&, const std::string&, std::string* error) {
  // There is never a shortcut here, so there is never one to remove.
  if (!on) return true;
  *error = "starting with the user's logon is only available on Windows";
  return false;
}

}  // namespace platform
