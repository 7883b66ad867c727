/*
 * Checks the settings handler at two levels: readSettingsBody alone, with tables of accepted and
 * refused bodies, then apiSettings against real files in a temporary folder. The endpoint tests
 * look at the reply, and the first also at settings.ini and the log, since a refused or ignored
 * request must leave both as they were.
 */
#include "settings/settings_endpoint.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/temporary_folder.h"

namespace {

TEST(SettingsBodyTest, Accepted) {
  struct Case {
    std::string body;
    // An empty key is accepted: the probe line "=x" still parses to one entry, so it does not
    // count as a comment.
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
    // Ends the test here on a refusal, because the next line dereferences the optional.
    ASSERT_TRUE(settings.has_value()) << c.body << ": " << error;
    EXPECT_EQ(*settings, c.expected) << c.body;
  }
}

TEST(SettingsBodyTest, Refused) {
  struct Case {
    std::string body;
    // Empty matches any message, since find("") returns 0.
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

TEST(SettingsEndpointTest, MethodsAndReplies) {
  platform::TemporaryFolder folder;
  SettingsFiles files(folder.path());
  ActivityLog log([] { return int64_t{0}; });
  auto call = [&](const char* method, const std::string& body) {
    return apiSettings(files, log, {method, "/api/settings", body});
  };
  Reply saved = call("POST", "{\"A\":\"<1>\"}");
  EXPECT_EQ(saved.status, 200u);
  EXPECT_EQ(saved.contentType, Reply::kPlainText);
  EXPECT_EQ(saved.body, "{\"message\":\"saved\"}\n");
  Reply read = call("GET", "");
  EXPECT_EQ(read.contentType, "application/json");
  EXPECT_EQ(read.body, "{\"A\":\"\\u003c1\\u003e\"}\n");
  // Methods are compared by exact case, so "get" falls through to the empty 200 reply too.
  for (const char* method : {"PUT", "DELETE", "get", "PATCH"}) {
    Reply reply = call(method, "{\"B\":\"2\"}");
    EXPECT_EQ(reply.status, 200u) << method;
    EXPECT_EQ(reply.body, "") << method;
  }
  Reply refused = call("POST", "{\"A\":1}");
  EXPECT_EQ(refused.status, 400u);
  // Still the first save: neither the B bodies nor the refused one reached the file.
  EXPECT_EQ(folder.read("settings.ini"), std::string(kSettingsHeader) + "A=<1>\n");
  auto lines = log.backlog();
  // Only the successful POST logs; a refused body returns before addLog.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]->text.substr(11), "[System] \xE2\x9C\x85 Settings disimpan & .env diperbarui");
}

TEST(SettingsEndpointTest, UnreadableSettingsAreAnErrorNotEmptySettings) {
  platform::TemporaryFolder folder;
  // A folder under the file's name exists but cannot be read as a file, so loadSettings gives
  // nothing instead of the empty map it returns for a missing file.
  std::filesystem::create_directory(folder.path("settings.ini"));
  SettingsFiles files(folder.path());
  ActivityLog log([] { return int64_t{0}; });
  Reply reply = apiSettings(files, log, {"GET", "/api/settings", ""});
  EXPECT_EQ(reply.status, 500u);
  EXPECT_NE(reply.body.find("settings.ini"), std::string::npos) << reply.body;
}

}  // namespace
