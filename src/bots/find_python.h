// Interpreter discovery: which Python runs the bots.
#ifndef KESTREL_BOTS_FIND_PYTHON_H_
#define KESTREL_BOTS_FIND_PYTHON_H_

#include <functional>
#include <optional>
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

// What finding the bots' own Python needs on top of PythonLookups: the
// user's explicit choice and the virtual environments of the bots' folder.
struct OwnPythonLookups {
  // The value of KESTREL_PYTHON, possibly empty.
  std::string chosen;
  // The bots' folder, absolute.
  std::string folder;
  // Where a virtual environment keeps its interpreter, relative to the
  // environment's folder: "bin/python" on POSIX, "Scripts\python.exe" on
  // Windows.
  std::string environmentInterpreter;
  // `name` inside `folder`.
  std::function<std::string(const std::string& folder, const std::string& name)> join;
  std::function<bool(const std::string& path)> isAbsolute;
  // Whether `path` is a file (not a folder), following links.
  std::function<bool(const std::string& path)> isFile;
  // The file's contents, or nothing when it cannot be read.
  std::function<std::optional<std::string>(const std::string& path)> readFile;
};

struct PythonChoice {
  // The interpreter, absolute and as found (a link is not resolved: the link
  // in an environment's folder is what makes Python use that environment),
  // or empty when none was found.
  std::string path;
  // What was passed over and why, one console line each, starting with "⚠️ ".
  std::vector<std::string> warnings;
};

// The folder names taken as the bots' virtual environment, in the order
// tried.
inline const char* const kEnvironmentFolders[] = {".venv", "venv", "env"};

// The bots' own Python, where the user installed their packages:
//  1. KESTREL_PYTHON, when set: a file, relative paths taken from the bots'
//     folder; one that is no file is reported and passed over;
//  2. the first of .venv, venv and env in the bots' folder that holds a
//     pyvenv.cfg and an interpreter. One whose interpreter is missing, or
//     whose pyvenv.cfg names a "home" folder that does not exist (the
//     environment was made on another computer and copied here, and its
//     interpreter cannot start), is reported and passed over;
//  3. pickPython's order.
PythonChoice choosePython(const OwnPythonLookups& own, const PythonLookups& system);

// choosePython with the running system's lookups, in the working directory.
PythonChoice findPython();

#endif  // KESTREL_BOTS_FIND_PYTHON_H_
