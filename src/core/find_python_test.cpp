/*
 * Runs pickPython on invented systems, where sets of names and files replace the search path and
 * the disk, so the real machine has no say in the result. One test compares the choice made for a
 * table of systems, and the other records which names are asked for.
 */
#include "core/find_python.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// A name in onPath is found as "/bin/" plus the name. Entries in files must equal a candidate path
// exactly, backslashes included.
struct Case {
  const char* name;
  std::set<std::string> onPath;
  std::set<std::string> files;
  std::string localAppData;
  std::string expected;
};

TEST(FindPythonTest, CandidateOrder) {
  // Where rows offer several candidates, place counts before version: 3.10 on the drive beats a
  // per-user 3.12.
  const Case cases[] = {
      {"python wins over everything", {"python", "python3", "py"},
       {"C:\\Python312\\python.exe"}, "", "/bin/python"},
      {"python3 before py", {"python3", "py"}, {}, "", "/bin/python3"},
      {"py alone", {"py"}, {"C:\\Python311\\python.exe"}, "", "/bin/py"},
      {"drive letters newest first", {},
       {"C:\\Python310\\python.exe", "C:\\Python311\\python.exe"}, "",
       "C:\\Python311\\python.exe"},
      {"drive letters before per-user", {},
       {"C:\\Python310\\python.exe",
        "C:\\Users\\u\\AppData\\Local\\Programs\\Python\\Python312\\python.exe"},
       "C:\\Users\\u\\AppData\\Local", "C:\\Python310\\python.exe"},
      {"per-user 3.11 only", {},
       {"C:\\Users\\u\\AppData\\Local\\Programs\\Python\\Python311\\python.exe"},
       "C:\\Users\\u\\AppData\\Local",
       "C:\\Users\\u\\AppData\\Local\\Programs\\Python\\Python311\\python.exe"},
      {"no LOCALAPPDATA: relative per-user path", {},
       {"Programs\\Python\\Python312\\python.exe"}, "",
       "Programs\\Python\\Python312\\python.exe"},
      {"nothing", {}, {}, "C:\\L", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> asked;
    PythonLookups lookups{
        [&](const std::string& name) {
          asked.push_back(name);
          return c.onPath.count(name) ? "/bin/" + name : std::string();
        },
        [&](const std::string& path) { return c.files.count(path) > 0; },
        c.localAppData};
    EXPECT_EQ(pickPython(lookups), c.expected) << c.name;
  }
}

TEST(FindPythonTest, LaterNamesAreNotLookedUpOnceOneIsFound) {
  std::vector<std::string> asked;
  PythonLookups lookups{[&](const std::string& name) {
                          asked.push_back(name);
                          return name == "python3" ? std::string("/x/python3")
                                                   : std::string();
                        },
                        [](const std::string&) { return true; }, ""};
  // Every file exists here, so ignoring the search path would give the Python312 folder on the
  // drive instead.
  EXPECT_EQ(pickPython(lookups), "/x/python3");
  // The missing "py" shows that the search ended at "python3".
  EXPECT_EQ(asked, (std::vector<std::string>{"python", "python3"}));
}

}  // namespace
