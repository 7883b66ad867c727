#include "telegram/secrets_seen.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

std::string value(int n) { return "secret-" + std::to_string(n); }

TEST(SecretsSeenTest, EveryValueStaysUntilTooManyCameAfterIt) {
  SecretsSeen seen;
  seen.remember({"old-password", "short"});
  seen.remember({"new-password-1", "old-password"});
  // Too short to mask is not kept; longest first, each once.
  EXPECT_EQ(seen.all(), (Secrets{"new-password-1", "old-password"}));

  // The current values are seen at every read: they are never the ones
  // forgotten, however many others came and went.
  for (int n = 0; n < 200; ++n) seen.remember({"new-password-1", value(n)});
  Secrets all = seen.all();
  EXPECT_EQ(all.size(), SecretsSeen::kLimit);
  EXPECT_NE(std::find(all.begin(), all.end(), "new-password-1"), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), value(199)), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), value(200 - SecretsSeen::kLimit + 1)), all.end());
  EXPECT_EQ(std::find(all.begin(), all.end(), value(200 - SecretsSeen::kLimit)), all.end());
  EXPECT_EQ(std::find(all.begin(), all.end(), "old-password"), all.end());
}

}  // namespace
