#include "platform/keeper_spool.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platform {
namespace {

std::vector<uint64_t> numbers(const KeeperSpool& spool) {
  std::vector<uint64_t> seqs;
  for (const KeeperOutput& frame : spool.frames()) seqs.push_back(frame.seq);
  return seqs;
}

TEST(KeeperSpoolTest, PastItsBoundTheOldestGoAndTheirLinesAreCounted) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::vector<uint64_t> kept;
    uint64_t dropped;
  } cases[] = {
      {"within the bound", {"a\n", "bb\n", "c"}, {1, 2, 3}, 0},
      {"exactly at the bound", {"1234\n", "56789\n"}, {1, 2}, 0},
      {"one byte past it", {"1234\n", "56789\n", "x"}, {2, 3}, 1},
      {"a read of many lines", {"a\nb\nc\n", "0123456789\n"}, {2}, 3},
      {"a line in pieces counts once", {"abcd", "efgh", "ij\n", "0123456789"}, {4}, 1},
      {"one read past the bound alone", {"a\n", std::string(20, 'z') + "\n"}, {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeeperSpool spool(11);
    for (const std::string& read : c.reads) spool.add(KeeperOutput::kOut, read);
    EXPECT_EQ(numbers(spool), c.kept);
    EXPECT_EQ(spool.dropped(), c.dropped);
    EXPECT_LE(spool.bytes(), 11u);
  }
}

TEST(KeeperSpoolTest, WhatIsTakenGoesAndNumbersGoOnWithoutGaps) {
  KeeperSpool spool(1000);
  spool.add(KeeperOutput::kOut, "one\n");
  spool.add(KeeperOutput::kErr, "two\n");
  spool.add(KeeperOutput::kOut, "three\n");
  EXPECT_EQ(spool.before(), 0u);
  spool.taken(2);
  EXPECT_EQ(numbers(spool), (std::vector<uint64_t>{3}));
  EXPECT_EQ(spool.frames().front().bytes, "three\n");
  EXPECT_EQ(spool.before(), 2u);
  EXPECT_EQ(spool.bytes(), 6u);
  // Taken again, or taken before: nothing changes.
  spool.taken(1);
  EXPECT_EQ(numbers(spool), (std::vector<uint64_t>{3}));
  spool.taken(3);
  EXPECT_TRUE(spool.frames().empty());
  EXPECT_EQ(spool.before(), 3u);
  EXPECT_EQ(spool.takeNumber(), 4u);
  spool.add(KeeperOutput::kErr, "four\n");
  EXPECT_EQ(numbers(spool), (std::vector<uint64_t>{5}));
  EXPECT_EQ(spool.frames().front().stream, KeeperOutput::kErr);
  EXPECT_EQ(spool.dropped(), 0u);
}

}  // namespace
}  // namespace platform
