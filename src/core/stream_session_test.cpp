#include "core/stream_session.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(StreamSessionTest, EventsCarryOneLineEachWithoutARawCarriageReturn) {
  struct Case {
    std::string text;
    std::string data;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"10%\r20%\r100%", "10%\xE2\x90\x8D" "20%\xE2\x90\x8D" "100%"},
      {"\r", "\xE2\x90\x8D"},
      {"bad \xFF\r byte", "bad \xEF\xBF\xBD\xE2\x90\x8D byte"},
  };
  for (const Case& c : cases) {
    std::string out;
    appendEvents(&out, {std::make_shared<const FormedLine>(FormedLine{c.text, 0})});
    EXPECT_EQ(out, "data: " + c.data + "\n\n") << c.text;
    EXPECT_EQ(out.find('\r'), std::string::npos);
  }
}

}  // namespace
