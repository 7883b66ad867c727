#include "bots/bot_endpoints.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "bots/bot_process.h"

namespace {

TEST(BotEndpointsTest, StatusDoesNotWaitForAStartOrStopInProgress) {
  // A start holds the bot's lock while it creates the child and logs to
  // every open stream; the dashboards' status requests must not queue
  // behind it.
  std::unique_lock<std::mutex> startInProgress(kestrel.mu);
  auto status = std::async(std::launch::async, [] { return apiStatus({"GET", "/api/status", ""}); });
  bool answered = status.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  startInProgress.unlock();
  EXPECT_TRUE(answered);
  EXPECT_NE(status.get().body.find("\"kestrel\":false"), std::string::npos);
}

}  // namespace
