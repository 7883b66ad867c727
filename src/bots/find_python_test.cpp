#include "bots/find_python.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

const char kLocal[] = "C:\\Users\\u\\AppData\\Local";
const char kAlias[] = "C:\\Users\\u\\AppData\\Local\\Microsoft\\WindowsApps\\python.exe";
const char kAlias3[] = "C:\\Users\\u\\AppData\\Local\\Microsoft\\WindowsApps\\python3.exe";
const char kUser312[] = "C:\\Users\\u\\AppData\\Local\\Programs\\Python\\Python312\\python.exe";
const char kUser311[] = "C:\\Users\\u\\AppData\\Local\\Programs\\Python\\Python311\\python.exe";

struct Case {
  const char* name;
  std::map<std::string, std::vector<std::string>> onPath;
  std::set<std::string> files;
  std::string localAppData;
  std::string expected;
};

void check(const Case& c) {
  PythonLookups lookups{
      [&](const std::string& name) {
        auto it = c.onPath.find(name);
        return it == c.onPath.end() ? std::vector<std::string>() : it->second;
      },
      [&](const std::string& path) { return c.files.count(path) > 0; }, c.localAppData};
  EXPECT_EQ(pickPython(lookups), c.expected) << c.name;
}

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

TEST(FindPythonTest, LaterNamesAreNotLookedUpOnceOneIsFound) {
  std::vector<std::string> asked;
  PythonLookups lookups{[&](const std::string& name) {
                          asked.push_back(name);
                          return name == "python3" ? std::vector<std::string>{"/x/python3"}
                                                   : std::vector<std::string>();
                        },
                        [](const std::string&) { return true; }, ""};
  EXPECT_EQ(pickPython(lookups), "/x/python3");
  EXPECT_EQ(asked, (std::vector<std::string>{"python", "python3"}));
}

}  // namespace
