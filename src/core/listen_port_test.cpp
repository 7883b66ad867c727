/*
 * Checks which texts parseListenPort takes as a port and how dashboardAddress writes one.
 */
#include "core/listen_port.h"

#include <gtest/gtest.h>

namespace {

TEST(ListenPortTest, UnsetIs8080AndAnyOtherValueAWholePort) {
  // Both ends of the range appear with their neighbours outside it. Leading zeros are accepted,
  // while signs, blanks, fractions and hexadecimal are not.
  struct Case {
    const char* text;
    std::optional<unsigned short> port;
  } cases[] = {
      {"", 8080},       {"8080", 8080},   {"18080", 18080}, {"1", 1},
      {"65535", 65535}, {"018081", 18081}, {"0", {}},        {"65536", {}},
      {"-1", {}},       {" 18080", {}},   {"18080 ", {}},   {"8080x", {}},
      {"80.0", {}},     {"0x1f90", {}},   {"99999999999999999999", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseListenPort(c.text), c.port) << c.text;
}

TEST(ListenPortTest, TheAddressNamesThePort) {
  EXPECT_EQ(dashboardAddress(8080), "http://localhost:8080");
  EXPECT_EQ(dashboardAddress(18081), "http://localhost:18081");
}

}  // namespace
