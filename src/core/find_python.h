// Interpreter discovery.
#ifndef KESTREL_CORE_FIND_PYTHON_H_
#define KESTREL_CORE_FIND_PYTHON_H_

#include <functional>
#include <string>

// What choosing an interpreter needs to ask of the system, so that the order
// of candidates can be checked anywhere.
struct PythonLookups {
  // The path of `name` found on the executable search path, or empty.
  std::function<std::string(const std::string& name)> findOnSearchPath;
  // Whether a file-status query of `path` succeeds.
  std::function<bool(const std::string& path)> exists;
  // The value of LOCALAPPDATA, possibly empty.
  std::string localAppData;
};

// "python", "python3" and "py" on the search path, then the usual Windows
// install folders ("C:\Python312" to "C:\Python310", then the per-user
// Python 3.12 and 3.11 under LOCALAPPDATA). Returns the first found, or empty.
std::string pickPython(const PythonLookups& lookups);

// pickPython with the running system's lookups.
std::string findPython();

#endif  // KESTREL_CORE_FIND_PYTHON_H_
