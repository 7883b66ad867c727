/*
 * Calls the endpoint directly on temporary folders, with no server. The first test covers the list
 * of days and a download, the second the refusals. Downloads are read through the reply's file,
 * since the body does not hold them.
 */
#include "history/history_endpoint.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/temporary_folder.h"

namespace {

std::string readAll(platform::FileReader& file) {
  std::string out;
  // Smaller than the file on purpose: 22 bytes need several reads, so the loop and the reader's
  // position are tested too.
  char buffer[7];
  for (size_t n; (n = file.read(buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  return out;
}

TEST(HistoryEndpointTest, DaysAndFiles) {
  platform::TemporaryFolder folder;
  std::filesystem::create_directory(folder.path("logs"));
  // The later day is written first, so the order expected below cannot come from the order of
  // creation.
  folder.write("logs/2026-12-15.log", "[10:00:00] [System] b\n");
  folder.write("logs/2026-12-14.log", "[09:00:00] [System] a\n");
  folder.write("logs/notes.txt", "not a day");
  std::string logs = folder.path("logs");

  Reply days = apiHistory(logs, {"GET", "/api/history", ""});
  EXPECT_EQ(days.status, 200u);
  EXPECT_EQ(days.contentType, "application/json");
  EXPECT_EQ(days.body, "{\"days\":[\"2026-12-14\",\"2026-12-15\"]}\n");

  Reply day = apiHistory(logs, {"GET", "/api/history?day=2026-12-15", ""});
  EXPECT_EQ(day.status, 200u);
  EXPECT_EQ(day.contentType, "text/plain; charset=utf-8");
  ASSERT_EQ(day.headers.size(), 1u);
  EXPECT_EQ(day.headers[0].first, "Content-Disposition");
  EXPECT_EQ(day.headers[0].second, "attachment; filename=\"kestrel-2026-12-15.log\"");
  ASSERT_TRUE(day.file);
  EXPECT_EQ(day.file->size(), 22u);
  EXPECT_EQ(readAll(*day.file), "[10:00:00] [System] b\n");

  // A folder that does not exist gives an empty list, not an error.
  Reply none = apiHistory(folder.path("no-logs-here"), {"GET", "/api/history", ""});
  EXPECT_EQ(none.body, "{\"days\":[]}\n");
}

TEST(HistoryEndpointTest, RefusedDays) {
  platform::TemporaryFolder folder;
  std::filesystem::create_directory(folder.path("logs"));
  folder.write("logs/2026-12-15.log", "x\n");
  // Only the first target has the shape of a day, so it alone gets as far as looking for a file
  // and yields 404. The others fail the shape check: an empty text, a one-digit day, an extra
  // ending, slashes or an added byte.
  struct Case {
    const char* target;
    unsigned status;
  } cases[] = {
      {"/api/history?day=2026-12-16", 404},
      {"/api/history?day=", 400},
      {"/api/history?day=2026-12-5", 400},
      {"/api/history?day=2026-12-15.log", 400},
      {"/api/history?day=..%2F2026-12-15", 400},
      {"/api/history?day=2026%2F12%2F15", 400},
      {"/api/history?day=2026-12-15%00", 400},
      {"/api/history?day=%2Fetc%2Fpasswd", 400},
  };
  for (const Case& c : cases) {
    Reply reply = apiHistory(folder.path("logs"), {"GET", c.target, ""});
    EXPECT_EQ(reply.status, c.status) << c.target;
    // A refusal must not carry an open file along with its error status.
    EXPECT_FALSE(reply.file) << c.target;
  }
  // The method is checked before the query, so a POST is refused even without a "day".
  EXPECT_EQ(apiHistory(folder.path("logs"), {"POST", "/api/history", ""}).status, 405u);
}

}  // namespace
