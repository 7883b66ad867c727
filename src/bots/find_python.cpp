/*
 * Chooses the Python interpreter for the bots, going from the most specific source to the most
 * general. findPython() binds the lookups to the running system and passes them to choosePython(),
 * which tries the user's setting, then the environment folders, then pickPython(). A source passed
 * over for a reason leaves a warning and the search goes on, so a result can carry both a path and
 * warnings. The choosing itself asks the system only through the lookups, so it can be run on
 * made-up answers.
 */
#include "bots/find_python.h"

#include <algorithm>
#include <optional>

#include "core/lower_case.h"
#include "platform/system.h"

namespace {

// A path for comparing: separators unified, runs of them made one, case
// folded (Windows compares paths ignoring case), and without trailing
// separators; with dropLastPart, its folder's.
std::string foldedFolder(std::string path, bool dropLastPart) {
  // Slashes are unified before runs are merged, so a mixed run shrinks too: "C:/Tools//Python.exe"
  // becomes "C:\Tools\Python.exe", and with dropLastPart the result is "c:\tools".
  std::replace(path.begin(), path.end(), '/', '\\');
  path.erase(std::unique(path.begin(), path.end(),
                         [](char a, char b) { return a == '\\' && b == '\\'; }),
             path.end());
  if (dropLastPart) {
    size_t slash = path.rfind('\\');
    path.erase(slash == std::string::npos ? 0 : slash);
  }
  while (!path.empty() && path.back() == '\\') path.pop_back();
  return lowerCase(path);
}

bool isStoreAlias(const std::string& path, const std::string& localAppData) {
  // With an empty variable the comparison would be against "\microsoft\windowsapps", which is no
  // per-user folder, so nothing counts as an alias.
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
      // Only the first alias is kept, and the search continues: with "python" an alias and "py" an
      // ordinary match, "py" is returned.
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

namespace {

std::string trimmed(std::string text) {
  const char* blanks = " \t\r";
  size_t start = text.find_first_not_of(blanks);
  // Blank text has to leave here, since substr from npos would throw. The "\r" among the blanks
  // removes what a CRLF file leaves at the end of each line.
  if (start == std::string::npos) return "";
  return text.substr(start, text.find_last_not_of(blanks) - start + 1);
}

// The "home" of a pyvenv.cfg: the folder of the Python the environment was
// made from, which its interpreter needs at every start.
std::optional<std::string> homeOf(const std::string& config) {
  size_t start = 0;
  while (start < config.size()) {
    size_t end = config.find('\n', start);
    if (end == std::string::npos) end = config.size();
    std::string line = config.substr(start, end - start);
    // When the last line has no newline, end is the size and start passes it, which ends the loop.
    start = end + 1;
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    // The key must match whole, in any case, and the first match wins. Only the first "=" splits
    // the line, so "Home = C:\a=b" gives "C:\a=b".
    if (lowerCase(trimmed(line.substr(0, equals))) == "home") return trimmed(line.substr(equals + 1));
  }
  return std::nullopt;
}

const char kWarning[] = "\xE2\x9A\xA0\xEF\xB8\x8F ";

// The interpreter of the environment in `folder`, or empty with the reason
// in *warning when the folder is one that cannot be used, or with nothing
// when it is no environment at all.
std::string environmentPython(const OwnPythonLookups& own, const PythonLookups& system,
                              const std::string& folder, std::string* warning) {
  std::string configPath = own.join(folder, "pyvenv.cfg");
  std::optional<std::string> config = own.readFile(configPath);
  // No such file means no environment, and the folder is skipped without a warning. A file that
  // exists but cannot be read still counts as one, only without the check of its home.
  if (!config && !own.isFile(configPath)) return "";
  std::optional<std::string> home = config ? homeOf(*config) : std::nullopt;
  // A missing or empty home does not rule the environment out; only a named one that is absent
  // does. It is a folder, so it is asked for with exists, not isFile.
  if (home && !home->empty() && !system.exists(*home)) {
    *warning = std::string(kWarning) + "Virtual environment " + folder +
               " dilewati: dibuat di komputer lain (home = " + *home +
               " tidak ada di komputer ini); buat ulang dengan python -m venv";
    return "";
  }
  std::string interpreter = own.join(folder, own.environmentInterpreter);
  if (!own.isFile(interpreter)) {
    *warning = std::string(kWarning) + "Virtual environment " + folder + " dilewati: " +
               interpreter + " tidak ada";
    return "";
  }
  return interpreter;
}

}  // namespace

PythonChoice choosePython(const OwnPythonLookups& own, const PythonLookups& system) {
  PythonChoice choice;
  if (!own.chosen.empty()) {
    std::string chosen = own.isAbsolute(own.chosen) ? own.chosen : own.join(own.folder, own.chosen);
    if (own.isFile(chosen)) {
      choice.path = chosen;
      return choice;
    }
    choice.warnings.push_back(std::string(kWarning) + "KESTREL_PYTHON: " + chosen +
                              " bukan file yang ada; dicari Python lain");
  }
  for (const char* name : kEnvironmentFolders) {
    // Fresh for each folder, so the reason for passing over ".venv" is not reported again for
    // "venv".
    std::string warning;
    choice.path = environmentPython(own, system, own.join(own.folder, name), &warning);
    if (!choice.path.empty()) return choice;
    if (!warning.empty()) choice.warnings.push_back(warning);
  }
  choice.path = pickPython(system);
  return choice;
}

PythonChoice findPython() {
  // The values are matched to the fields by position. The first three are all strings, so swapping
  // them would still compile and send the search to the wrong place.
  OwnPythonLookups own{
      platform::environmentVariable("KESTREL_PYTHON"),
      platform::currentDirectory(),
      platform::kEnvironmentInterpreter,
      platform::joinPath,
      platform::isAbsolutePath,
      [](const std::string& path) { return platform::isRegularFile(path); },
      [](const std::string& path) -> std::optional<std::string> {
        std::string contents, ignored;
        // The error text is dropped, because the caller only distinguishes contents from none.
        if (!platform::readFile(path, &contents, &ignored)) return std::nullopt;
        return contents;
      },
  };
  PythonLookups system{
      platform::findOnSearchPath,
      [](const std::string& path) {
        return platform::fileStatus(path) == platform::FileStatus::kExists;
      },
      platform::environmentVariable("LOCALAPPDATA"),
  };
  return choosePython(own, system);
}
