#include "bots/find_python.h"

#include <algorithm>
#include <cctype>

#include "platform/system.h"

namespace {

// A path for comparing: separators unified, runs of them made one, case
// folded (Windows compares paths ignoring case), and without trailing
// separators; with dropLastPart, its folder's.
std::string foldedFolder(std::string path, bool dropLastPart) {
  std::replace(path.begin(), path.end(), '/', '\\');
  path.erase(std::unique(path.begin(), path.end(),
                         [](char a, char b) { return a == '\\' && b == '\\'; }),
             path.end());
  if (dropLastPart) {
    size_t slash = path.rfind('\\');
    path.erase(slash == std::string::npos ? 0 : slash);
  }
  while (!path.empty() && path.back() == '\\') path.pop_back();
  std::transform(path.begin(), path.end(), path.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return path;
}

bool isStoreAlias(const std::string& path, const std::string& localAppData) {
  if (localAppData.empty()) return false;
  return foldedFolder(path, true) ==
         foldedFolder(localAppData + "\\Microsoft\\WindowsApps", false);
}

}  // namespace

std::string pickPython(const PythonLookups& lookups) {
  std::string storeAlias;
  for (const char* name : {"python", "python3", "py"}) {
    for (const std::string& found : lookups.findOnSearchPath(name)) {
      if (!isStoreAlias(found, lookups.localAppData)) return found;
      if (storeAlias.empty()) storeAlias = found;
    }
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
  return storeAlias;
}

std::string findPython() {
  return pickPython({
      platform::findOnSearchPath,
      [](const std::string& path) {
        return platform::fileStatus(path) == platform::FileStatus::kExists;
      },
      platform::environmentVariable("LOCALAPPDATA"),
  });
}
