/*
 * Runs pickPython and choosePython against made-up systems held in maps and sets, so Windows and
 * POSIX paths are tested alike on any machine. Each table row describes what exists and what
 * should be chosen. check wraps a Case in lookups and compares the result itself, while choose
 * does the same for a FolderCase but returns the whole choice, because the test also looks at its
 * warnings.
 */
#include "bots/find_python.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

namespace {

// Has no trailing backslash, as pickPython adds its own. The paths below are spelled out in full
// rather than joined from this one, so they check the joining too.
const char kLocal[] = "C:\\Users\\u\\AppData\\Local";
const char kAlias[] = "C:\\Users\\u\\AppData\\Local\\Microsoft\\WindowsApps\\python.exe";
const char kAlias3[] = "C:\\Users\\u\\AppData\\Local\\Microsoft\\WindowsApps\\python3.exe";
const char kUser312[] = "C:\\Users\\u\\AppData\\Local\\Programs\\Python\\Python312\\python.exe";
const char kUser311[] = "C:\\Users\\u\\AppData\\Local\\Programs\\Python\\Python311\\python.exe";

// One made-up system for pickPython and the interpreter it must return; an empty `expected` means
// that none is found.
struct Case {
  const char* name;
  // Name asked for to its matches, in search-path order. A name that is absent has no match.
  std::map<std::string, std::vector<std::string>> onPath;
  // What `exists` says yes to. Strings are compared exactly, so pickPython must build a path with
  // this very spelling to find it.
  std::set<std::string> files;
  std::string localAppData;
  std::string expected;
};

// The lookups hold references to `c`, which is enough because they are used up before this
// function returns. The row's name is printed on failure, since the rows share one EXPECT line.
void check(const Case& c) {
  PythonLookups lookups{
      [&](const std::string& name) {
        auto it = c.onPath.find(name);
        return it == c.onPath.end() ? std::vector<std::string>() : it->second;
      },
      [&](const std::string& path) { return c.files.count(path) > 0; }, c.localAppData};
  EXPECT_EQ(pickPython(lookups), c.expected) << c.name;
}

// No row here has a store alias, so the first hit wins. "py alone" also has Python311 installed,
// which shows that the search path goes before the install folders. Without LOCALAPPDATA the
// per-user prefix is just "Programs\Python\", so the expected path is relative.
TEST(FindPythonTest, CandidateOrder) {
  const Case cases[] = {
      {"python wins over everything",
       {{"python", {"/bin/python"}}, {"python3", {"/bin/python3"}}, {"py", {"/bin/py"}}},
       {"C:\\Python312\\python.exe"}, "", "/bin/python"},
      {"python3 before py", {{"python3", {"/bin/python3"}}, {"py", {"/bin/py"}}}, {}, "",
       "/bin/python3"},
      {"py alone", {{"py", {"/bin/py"}}}, {"C:\\Python311\\python.exe"}, "", "/bin/py"},
      {"the first match on the path", {{"python", {"/a/python", "/b/python"}}}, {}, "",
       "/a/python"},
      {"all three drive letters: the newest", {},
       {"C:\\Python310\\python.exe", "C:\\Python311\\python.exe", "C:\\Python312\\python.exe"},
       "", "C:\\Python312\\python.exe"},
      {"drive letters newest first", {},
       {"C:\\Python310\\python.exe", "C:\\Python311\\python.exe"}, "",
       "C:\\Python311\\python.exe"},
      {"drive letters before per-user", {}, {"C:\\Python310\\python.exe", kUser312, kUser311},
       kLocal, "C:\\Python310\\python.exe"},
      {"both per-user: the newest", {}, {kUser311, kUser312}, kLocal, kUser312},
      {"per-user 3.11 only", {}, {kUser311}, kLocal, kUser311},
      {"no LOCALAPPDATA: relative per-user path", {},
       {"Programs\\Python\\Python312\\python.exe"}, "",
       "Programs\\Python\\Python312\\python.exe"},
      {"nothing", {}, {}, "C:\\L", ""},
  };
  for (const Case& c : cases) check(c);
}

// An alias is recognised by its folder alone. In the row with mixed case, kLocal gets an extra
// backslash, so the joined folder has two in a row that must fold into one. The subfolder row's
// path has the folder "...\windowsapps\x", which is not equal, so it is taken at once. In the last
// row the base is empty, so kAlias counts as an ordinary match and beats Python312.
TEST(FindPythonTest, StoreAliasComesLast) {
  const Case cases[] = {
      {"a later match of the same name", {{"python", {kAlias, "C:\\Py\\python.exe"}}}, {},
       kLocal, "C:\\Py\\python.exe"},
      {"py after aliases of python and python3",
       {{"python", {kAlias}}, {"python3", {kAlias3}}, {"py", {"C:\\Windows\\py.exe"}}}, {},
       kLocal, "C:\\Windows\\py.exe"},
      {"a drive-letter install", {{"python", {kAlias}}}, {"C:\\Python311\\python.exe"}, kLocal,
       "C:\\Python311\\python.exe"},
      {"a per-user install", {{"python", {kAlias}}, {"python3", {kAlias3}}}, {kUser312}, kLocal,
       kUser312},
      {"the alias when nothing else exists: the first in order",
       {{"python", {kAlias}}, {"python3", {kAlias3}}}, {}, kLocal, kAlias},
      {"folder compared ignoring case and separators",
       {{"python", {"c:/users/U/appdata/LOCAL/microsoft/windowsapps/python.exe"}},
        {"py", {"C:\\py.exe"}}},
       {}, kLocal + std::string("\\"), "C:\\py.exe"},
      {"another folder named WindowsApps is no alias",
       {{"python", {"C:\\Program Files\\WindowsApps\\python.exe"}}}, {kUser312}, kLocal,
       "C:\\Program Files\\WindowsApps\\python.exe"},
      {"a subfolder of WindowsApps is no alias",
       {{"python", {"C:\\Users\\u\\AppData\\Local\\Microsoft\\WindowsApps\\x\\python.exe"}}},
       {kUser312}, kLocal, "C:\\Users\\u\\AppData\\Local\\Microsoft\\WindowsApps\\x\\python.exe"},
      {"without LOCALAPPDATA no folder is the alias's", {{"python", {kAlias}}},
       {"C:\\Python312\\python.exe"}, "", kAlias},
  };
  for (const Case& c : cases) check(c);
}

// `exists` says yes to everything, so if the match for "python3" were missed, the result would be
// an install folder and not "/x/python3".
TEST(FindPythonTest, LaterNamesAreNotLookedUpOnceOneIsFound) {
  std::vector<std::string> asked;
  PythonLookups lookups{[&](const std::string& name) {
                          asked.push_back(name);
                          return name == "python3" ? std::vector<std::string>{"/x/python3"}
                                                   : std::vector<std::string>();
                        },
                        [](const std::string&) { return true; }, ""};
  EXPECT_EQ(pickPython(lookups), "/x/python3");
  // Equality checks both the order of the names and that "py" was never asked for.
  EXPECT_EQ(asked, (std::vector<std::string>{"python", "python3"}));
}

// A folder of the bots with what it holds: files with their contents, and
// folders. Paths are POSIX-like here; the Windows forms are the platform's.
struct FolderCase {
  const char* name;
  std::string chosen;                        // KESTREL_PYTHON
  std::map<std::string, std::string> files;  // path -> contents
  // Seen by `exists` but not by `isFile`. That difference lets "/usr/local/bin" serve as a home
  // while "/opt" is refused as KESTREL_PYTHON.
  std::set<std::string> folders;
  std::string onPath;                        // "python" on the search path, if any
  std::string expected;
  std::vector<std::string> warnings;         // each must hold these words, in order
};

// Builds both sets of lookups from one row. LOCALAPPDATA is empty, so no match counts as a store
// alias, and the rows list no Windows install folder; pickPython therefore gives `onPath` or
// nothing.
PythonChoice choose(const FolderCase& c) {
  OwnPythonLookups own{
      c.chosen,
      "/bots folder",
      "bin/python",
      [](const std::string& folder, const std::string& name) { return folder + "/" + name; },
      [](const std::string& path) { return !path.empty() && path[0] == '/'; },
      [&](const std::string& path) { return c.files.count(path) > 0; },
      [&](const std::string& path) -> std::optional<std::string> {
        // Answers from the same map as isFile, so a pyvenv.cfg listed in a row can always be read,
        // even with empty contents.
        auto it = c.files.find(path);
        if (it == c.files.end()) return std::nullopt;
        return it->second;
      },
  };
  PythonLookups system{
      [&](const std::string& name) {
        // Matches are given for "python" alone; the other names find nothing.
        return name == "python" && !c.onPath.empty() ? std::vector<std::string>{c.onPath}
                                                     : std::vector<std::string>();
      },
      [&](const std::string& path) { return c.files.count(path) > 0 || c.folders.count(path) > 0; },
      ""};
  return choosePython(own, system);
}

// In the row with "  Home  =  /gone  ", the key trims and folds to "home", and "/gone" is in
// neither `files` nor `folders`. So .venv is passed over although its interpreter exists, and with
// nothing on the search path the result is an empty path and one warning.
TEST(FindPythonTest, TheBotsOwnPythonComesFirst) {
  // Rows that use this must list "/usr/local/bin" in their folders, or the environment would be
  // passed over as made elsewhere.
  const std::string home = "home = /usr/local/bin\n";
  const FolderCase cases[] = {
      {"an environment wins over the search path",
       "",
       {{"/bots folder/.venv/pyvenv.cfg", home}, {"/bots folder/.venv/bin/python", ""}},
       {"/usr/local/bin"},
       "/usr/bin/python",
       "/bots folder/.venv/bin/python",
       {}},
      {"venv",
       "",
       {{"/bots folder/venv/pyvenv.cfg", home}, {"/bots folder/venv/bin/python", ""}},
       {"/usr/local/bin"},
       "/usr/bin/python",
       "/bots folder/venv/bin/python",
       {}},
      {"env",
       "",
       {{"/bots folder/env/pyvenv.cfg", "include-system-site-packages = false\n"},
        {"/bots folder/env/bin/python", ""}},
       {},
       "/usr/bin/python",
       "/bots folder/env/bin/python",
       {}},
      {".venv before venv before env",
       "",
       {{"/bots folder/venv/pyvenv.cfg", ""},
        {"/bots folder/venv/bin/python", ""},
        {"/bots folder/env/pyvenv.cfg", ""},
        {"/bots folder/env/bin/python", ""},
        {"/bots folder/.venv/pyvenv.cfg", ""},
        {"/bots folder/.venv/bin/python", ""}},
       {},
       "",
       "/bots folder/.venv/bin/python",
       {}},
      {"a folder without pyvenv.cfg is no environment",
       "",
       {{"/bots folder/.venv/bin/python", ""}},
       {},
       "/usr/bin/python",
       "/usr/bin/python",
       {}},
      {"an environment without its interpreter is passed over, said once",
       "",
       {{"/bots folder/.venv/pyvenv.cfg", ""}, {"/bots folder/env/pyvenv.cfg", ""},
        {"/bots folder/env/bin/python", ""}},
       {},
       "/usr/bin/python",
       "/bots folder/env/bin/python",
       {"/bots folder/.venv", "/bots folder/.venv/bin/python"}},
      {"an environment made on another computer is passed over",
       "",
       {{"/bots folder/.venv/pyvenv.cfg",
         "home=C:\\Users\\Ani\\Python312\r\nversion = 3.12.1\r\n"},
        {"/bots folder/.venv/bin/python", ""}},
       {},
       "/usr/bin/python",
       "/usr/bin/python",
       {"/bots folder/.venv", "komputer lain", "C:\\Users\\Ani\\Python312"}},
      {"Home in any case, blanks around it",
       "",
       {{"/bots folder/.venv/pyvenv.cfg", "  Home  =  /gone  \n"},
        {"/bots folder/.venv/bin/python", ""}},
       {},
       "",
       "",
       {"/bots folder/.venv", "/gone"}},
      {"KESTREL_PYTHON wins over all",
       "/opt/py/bin/python3",
       {{"/opt/py/bin/python3", ""}, {"/bots folder/.venv/pyvenv.cfg", ""},
        {"/bots folder/.venv/bin/python", ""}},
       {},
       "/usr/bin/python",
       "/opt/py/bin/python3",
       {}},
      {"KESTREL_PYTHON relative to the bots' folder",
       "py/python",
       {{"/bots folder/py/python", ""}},
       {},
       "/usr/bin/python",
       "/bots folder/py/python",
       {}},
      {"a missing KESTREL_PYTHON is said and passed over",
       "/opt/none/python",
       {{"/bots folder/.venv/pyvenv.cfg", ""}, {"/bots folder/.venv/bin/python", ""}},
       {},
       "/usr/bin/python",
       "/bots folder/.venv/bin/python",
       {"KESTREL_PYTHON", "/opt/none/python"}},
      {"a folder as KESTREL_PYTHON is no interpreter",
       "/opt",
       {},
       {"/opt"},
       "/usr/bin/python",
       "/usr/bin/python",
       {"KESTREL_PYTHON", "/opt"}},
  };
  for (const FolderCase& c : cases) {
    PythonChoice choice = choose(c);
    EXPECT_EQ(choice.path, c.expected) << c.name;
    if (c.warnings.empty()) {
      // The message is built only when the check fails, and then there is a first warning to read.
      EXPECT_TRUE(choice.warnings.empty()) << c.name << ": " << choice.warnings.front();
      continue;
    }
    // An ASSERT, because front() below needs an element. On failure it leaves the whole test, so
    // the rows after it are not run.
    ASSERT_EQ(choice.warnings.size(), 1u) << c.name;
    const std::string& warning = choice.warnings.front();
    // rfind from position 0 can match at the start and nowhere else, which makes this a prefix
    // check.
    EXPECT_EQ(warning.rfind("\xE2\x9A\xA0\xEF\xB8\x8F ", 0), 0u) << warning;
    size_t at = 0;
    for (const std::string& word : c.warnings) {
      // The search resumes at the start of the last hit, not after it. "/bots folder/.venv" is
      // also the beginning of "/bots folder/.venv/bin/python", and the longer text is found
      // further on in the same warning.
      at = warning.find(word, at);
      EXPECT_NE(at, std::string::npos) << c.name << ": " << word << " in " << warning;
    }
  }
}

}  // namespace
