/*
 * Compares whole jsonReply outputs with literal text, so that spacing, key order and the final
 * line feed are checked along with the values. The cases cover string escapes, invalid UTF-8, key
 * order, numbers and nesting.
 */
#include "core/json_reply.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(JsonReplyTest, EscapesStrings) {
  // Inputs holding a zero byte need an explicit length, since a plain literal would end at it.
  // Each invalid byte is expected to give a replacement of its own.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"<script>&", R"("\u003cscript\u003e\u0026")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"✅ café 🚀", "\"✅ café 🚀\""},
      {"\xFF", R"("\ufffd")"},
      {"a\xC3", R"("a\ufffd")"},                    // cut short
      {"\xC0\xAF", R"("\ufffd\ufffd")"},            // overlong
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"C:\\Python312\\python.exe", R"("C:\\Python312\\python.exe")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(jsonReply({{"k", c.in}}), "{\"k\":" + c.out + "}\n") << c.in;
  }
}

TEST(JsonReplyTest, SortsKeysByBytesAndWritesBooleans) {
  // The keys are listed out of order on purpose. "Z" (0x5A) must come before the lower-case names,
  // and the key starting with 0xC3 last; a comparison of signed chars would put that one first.
  JsonObject object{{"version", std::string("1.0.0")},
                    {"kestrel", true},
                    {"osprey", false},
                    {"python", std::string("")},
                    {"\xC3\xA9", std::string("e")},
                    {"Z", std::string("z")}};
  EXPECT_EQ(jsonReply(object),
            "{\"Z\":\"z\",\"kestrel\":true,\"osprey\":false,\"python\":\"\","
            "\"version\":\"1.0.0\",\"\xC3\xA9\":\"e\"}\n");
}

TEST(JsonReplyTest, EmptyObject) { EXPECT_EQ(jsonReply({}), "{}\n"); }

TEST(JsonReplyTest, WritesNumbersNullsAndNestedObjects) {
  // -9007199254740993 is -(2^53 + 1), which a double cannot hold, so a whole number that passed
  // through one would come out changed. The key "<b>" shows that keys are escaped too.
  JsonObject inner{{"pid", int64_t{4242}},
                   {"cpu", 0.7},
                   {"none", nullptr},
                   {"low", int64_t{-9007199254740993}},
                   {"inf", std::numeric_limits<double>::infinity()},
                   {"nan", std::nan("")},
                   {"<b>", std::string("&")}};
  // 2.0 is a double and is still expected as "2", without a fraction. The array mixes an object, a
  // null and an empty array to take appendValue through its recursion.
  JsonObject outer{{"kestrel", inner},
                   {"empty", JsonObject{}},
                   {"whole", 2.0},
                   {"users", JsonArray{JsonObject{{"id", int64_t{7}}}, nullptr, JsonArray{}}}};
  EXPECT_EQ(jsonReply(outer),
            "{\"empty\":{},\"kestrel\":{\"\\u003cb\\u003e\":\"\\u0026\",\"cpu\":0.7,"
            "\"inf\":null,\"low\":-9007199254740993,\"nan\":null,\"none\":null,"
            "\"pid\":4242},\"users\":[{\"id\":7},null,[]],\"whole\":2}\n");
}

}  // namespace
