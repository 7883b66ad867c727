/*
 * Looks for an interpreter by command name first, then in fixed install folders, and stops at the
 * first hit. pickPython reaches the system only through the lookups passed in, and findPython
 * supplies the real ones.
 */
#include "core/find_python.h"

#include "platform/system.h"

std::string pickPython(const PythonLookups& lookups) {
  for (const char* name : {"python", "python3", "py"}) {
    // A hit here is returned as it is; only the fixed folders are checked with exists.
    std::string found = lookups.findOnSearchPath(name);
    if (!found.empty()) return found;
  }
  // Without LOCALAPPDATA the per-user paths start at "Programs", relative to
  // the working directory, as joining an empty first part gives.
  std::string perUser = lookups.localAppData.empty()
                            ? std::string()
                            : lookups.localAppData + "\\";
  perUser += "Programs\\Python\\";
  const std::string candidates[] = {
      "C:\\Python312\\python.exe",
      "C:\\Python311\\python.exe",
      "C:\\Python310\\python.exe",
      perUser + "Python312\\python.exe",
      perUser + "Python311\\python.exe",
  };
  for (const std::string& candidate : candidates) {
    if (lookups.exists(candidate)) return candidate;
  }
  return "";
}

std::string findPython() {
  return pickPython({
      platform::findOnSearchPath,
      [](const std::string& path) {
        // Any status other than kExists counts as no file.
        return platform::fileStatus(path) == platform::FileStatus::kExists;
      },
      platform::environmentVariable("LOCALAPPDATA"),
  });
}
