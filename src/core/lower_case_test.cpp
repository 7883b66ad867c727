#include "core/lower_case.h"

#include <gtest/gtest.h>

namespace {

TEST(LowerCaseTest, OnlyAsciiLettersChange) {
  struct Case {
    std::string text, lower;
  } cases[] = {
      {"", ""},
      {"Localhost:8080", "localhost:8080"},
      {"C:\\USERS\\Ünal\\AppData", "c:\\users\\Ünal\\appdata"},
      {"Same-Site", "same-site"},
      {"@[`{\xC3\x84", "@[`{\xC3\x84"},
  };
  for (const Case& c : cases) EXPECT_EQ(lowerCase(c.text), c.lower) << c.text;
}

}  // namespace
