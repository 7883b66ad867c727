#include "settings/settings_endpoint.h"

#include <gtest/gtest.h>

namespace {

TEST(SettingsBodyTest, Accepted) {
  struct Case {
    std::string body;
    SettingsMap expected;
  } cases[] = {
      {"{}", {}},
      {R"({"A":"1","B":""})", {{"A", "1"}, {"B", ""}}},
      {R"({"A":"1","A":"2"})", {{"A", "2"}}},
      {R"({"A":"1"} trailing garbage {)", {{"A", "1"}}},
      {R"( {"A":"<&>\"","":"empty key"})", {{"A", "<&>\""}, {"", "empty key"}}},
      {R"({"K":"a=b","U":"\u00e9\t"})", {{"K", "a=b"}, {"U", "\xC3\xA9\t"}}},
      {R"({"mid#hash":"x","mid;semi":"y"})", {{"mid#hash", "x"}, {"mid;semi", "y"}}},
  };
  for (const Case& c : cases) {
    std::string error;
    auto settings = readSettingsBody(c.body, &error);
    ASSERT_TRUE(settings.has_value()) << c.body << ": " << error;
    EXPECT_EQ(*settings, c.expected) << c.body;
  }
}

TEST(SettingsBodyTest, Refused) {
  struct Case {
    std::string body;
    std::string mentions;  // the offending key, where there is one
  } cases[] = {
      {"", ""},
      {"{", ""},
      {"not json", ""},
      {"null", ""},
      {"[]", ""},
      {R"(["A","1"])", ""},
      {R"("text")", ""},
      {R"({"A":1})", "A"},
      {R"({"A":null})", "A"},
      {R"({"A":true})", "A"},
      {R"({"A":{"B":"c"}})", "A"},
      {R"({"A":1,"A":"x"})", "A"},
      {R"({"A":"x","A":1})", "A"},
      {R"({"A":"x","B":["y"],"B":"z"})", "B"},
      {R"({"OK":"1","A=B":"x"})", "A=B"},
      {R"({"A\nB":"x"})", ""},
      {R"({"A\rB":"x"})", ""},
      {R"({"A\u0000B":"x"})", ""},
      {R"({"#A":"x"})", "#A"},
      {R"({";A":"x"})", ";A"},
      {R"({"  #A":"x"})", "#A"},
      {R"({"\u3000;A":"x"})", ";A"},
      {R"({"BAD":"a\nb"})", "BAD"},
      {R"({"BAD":"a\rb"})", "BAD"},
      {R"({"BAD":"a\u0000b"})", "BAD"},
      {"{\"A\":\"\xFF\"}", ""},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(readSettingsBody(c.body, &error).has_value()) << c.body;
    EXPECT_FALSE(error.empty()) << c.body;
    EXPECT_NE(error.find(c.mentions), std::string::npos) << c.body << ": " << error;
  }
}

TEST(SettingsBodyTest, OtherMethodsDoNothing) {
  for (const char* method : {"PUT", "DELETE", "get", "PATCH"}) {
    Reply reply = apiSettings({method, "/api/settings", "{\"A\":\"1\"}"});
    EXPECT_EQ(reply.status, 200u) << method;
    EXPECT_EQ(reply.body, "") << method;
  }
}

}  // namespace
