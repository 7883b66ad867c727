// Interpreter discovery.
#ifndef KESTREL_BOTS_FIND_PYTHON_H_
#define KESTREL_BOTS_FIND_PYTHON_H_

#include <functional>
#include <string>
#include <vector>

// What choosing an interpreter needs to ask of the system, so that the order
// of candidates can be checked anywhere.
struct PythonLookups {
  // Every path of `name` on the executable search path, in the path's order.
  std::function<std::vector<std::string>(const std::string& name)> findOnSearchPath;
  // Whether a file-status query of `path` succeeds.
  std::function<bool(const std::string& path)> exists;
  // The value of LOCALAPPDATA, possibly empty.
  std::string localAppData;
};

// "python", "python3" and "py" on the search path, then the usual Windows
// install folders ("C:\Python312" to "C:\Python310", then the per-user
// Python 3.12 and 3.11 under LOCALAPPDATA). Returns the first found, or empty.
//
// A search-path match in LOCALAPPDATA\Microsoft\WindowsApps is Windows' app
// execution alias: without Python from the Microsoft Store it is a stub that
// only says how to install Python, and it is on the search path by default.
// Such a match is taken only when no other candidate of the whole list
// exists, so that a Python installed without "Add to PATH" is found in its
// folder, and a Python from the Store, whose alias is real, still works.
std::string pickPython(const PythonLookups& lookups);

// pickPython with the running system's lookups.
std::string findPython();

#endif  // KESTREL_BOTS_FIND_PYTHON_H_
