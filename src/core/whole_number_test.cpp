/*
 * Runs the parser over a table of accepted and refused texts, with the limits 0 and UINT64_MAX
 * among them.
 */
#include "core/whole_number.h"

#include <gtest/gtest.h>

namespace {

TEST(WholeNumberTest, DigitsUpToTheLimitAndNothingElse) {
  // The two 20-digit cases differ in the last digit only: with 1844674407370955161 read so far, a
  // 5 still fits under UINT64_MAX, while a 6 lowers the allowed value to 1844674407370955160 and
  // is refused.
  struct Case {
    const char* text;
    uint64_t max;
    std::optional<uint64_t> value;
  } cases[] = {
      {"0", 1440, 0},         {"1440", 1440, 1440},  {"007", 1440, 7},
      {"1441", 1440, {}},     {"", 1440, {}},        {"-1", 1440, {}},
      {"+5", 1440, {}},       {" 5", 1440, {}},      {"5 ", 1440, {}},
      {"1.5", 1440, {}},      {"10m", 1440, {}},     {"0x10", 1440, {}},
      {"18446744073709551615", UINT64_MAX, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, {}},
      {"99999999999999999999999", 1000000, {}}, {"0", 0, 0}, {"5", 0, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseWholeNumber(c.text, c.max), c.value) << c.text;
}

}  // namespace
