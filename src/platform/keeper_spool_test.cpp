/*
 * Checks the spool's bookkeeping through its public calls: which frame numbers survive, what bytes
 * they still hold, and whether the byte and line counts agree with them. The first test fills a
 * small spool past its bound. The other two use a bound too large to matter, so that frames leave
 * only by being taken. No pipe, thread or process is involved.
 */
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
    // The bound is 11 bytes, and the cases are sized around it. "1234\n" and "56789\n" make
    // exactly 11 and both stay; one more byte makes 12, so the first frame goes, leaving 7 bytes
    // and one line counted as dropped.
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
  // Only the number is given, so neither stream has pending bytes and frames 1 and 2 go whole,
  // although they belong to different streams.
  spool.taken({2});
  EXPECT_EQ(numbers(spool), (std::vector<uint64_t>{3}));
  EXPECT_EQ(spool.frames().front().bytes, "three\n");
  EXPECT_EQ(spool.before(), 2u);
  EXPECT_EQ(spool.bytes(), 6u);
  // Taken again, or taken before: nothing changes.
  spool.taken({1});
  // Frame 3 is now the oldest, so an acknowledgement of 1 finds no frame at or below it.
  EXPECT_EQ(numbers(spool), (std::vector<uint64_t>{3}));
  spool.taken({3});
  EXPECT_TRUE(spool.frames().empty());
  // With no frame left, before() comes from the next number, 4, less one.
  EXPECT_EQ(spool.before(), 3u);
  // This uses up number 4 without adding a frame, which is why the next output is frame 5.
  EXPECT_EQ(spool.takeNumber(), 4u);
  spool.add(KeeperOutput::kErr, "four\n");
  EXPECT_EQ(numbers(spool), (std::vector<uint64_t>{5}));
  EXPECT_EQ(spool.frames().front().stream, KeeperOutput::kErr);
  EXPECT_EQ(spool.dropped(), 0u);
}

// What a launcher could not write yet, the start of a line at the end of
// each stream, stays for the launcher after it, cut to just that, and sent
// again from where it is.
TEST(KeeperSpoolTest, TheStartOfALineNotYetWholeStaysWhenTheRestIsTaken) {
  struct Frame {
    uint64_t seq;
    KeeperOutput::Stream stream;
    std::string bytes;
    bool operator==(const Frame&) const = default;
  };
  struct Case {
    const char* name;
    // The values are the last number taken, then the pending bytes of output and of error output.
    // For {4, 6}, frame 3 keeps its 5 bytes, which leaves 1 wanted, so frame 1 is cut from "ab" to
    // "b"; the error frames 2 and 4 go, as nothing is pending there.
    KeeperAcknowledged taken;
    std::vector<Frame> kept;
  } cases[] = {
      {"nothing pending", {4}, {{5, KeeperOutput::kOut, "gh"}}},
      {"within the newest frame of its stream", {4, 2}, {{3, KeeperOutput::kOut, "ef"},
                                                         {5, KeeperOutput::kOut, "gh"}}},
      {"across frames of its stream, past the other's",
       {4, 6},
       {{1, KeeperOutput::kOut, "b"}, {3, KeeperOutput::kOut, "cd\nef"},
        {5, KeeperOutput::kOut, "gh"}}},
      {"of both streams", {4, 1, 1}, {{3, KeeperOutput::kOut, "f"}, {4, KeeperOutput::kErr, "y"},
                                      {5, KeeperOutput::kOut, "gh"}}},
      {"more than was read keeps all of it",
       {3, 100, 100},
       {{1, KeeperOutput::kOut, "ab"}, {2, KeeperOutput::kErr, "x\n"},
        {3, KeeperOutput::kOut, "cd\nef"}, {4, KeeperOutput::kErr, "y"},
        {5, KeeperOutput::kOut, "gh"}}},
      {"all taken", {5}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeeperSpool spool(1000);
    spool.add(KeeperOutput::kOut, "ab");
    spool.add(KeeperOutput::kErr, "x\n");
    spool.add(KeeperOutput::kOut, "cd\nef");
    spool.add(KeeperOutput::kErr, "y");
    spool.add(KeeperOutput::kOut, "gh");
    spool.taken(c.taken);
    std::vector<Frame> kept;
    size_t bytes = 0;
    for (const KeeperOutput& frame : spool.frames()) {
      kept.push_back({frame.seq, frame.stream, frame.bytes});
      bytes += frame.bytes.size();
    }
    EXPECT_EQ(kept, c.kept);
    // The count must follow both removed frames and cut ones, or later drops would come too early
    // or too late.
    EXPECT_EQ(spool.bytes(), bytes);
    // A cut frame keeps its number, so sending resumes just before it; with nothing kept, it
    // resumes after 5, the last number given out.
    EXPECT_EQ(spool.before(), c.kept.empty() ? 5 : c.kept.front().seq - 1);
    // A new frame goes on from the last number, and is found after what
    // was sent before it.
    spool.add(KeeperOutput::kOut, "\n");
    EXPECT_EQ(spool.frames().back().seq, 6u);
    EXPECT_EQ(spool.firstAfter(5), spool.frames().size() - 1);
    EXPECT_EQ(spool.firstAfter(0), 0u);
  }
}

}  // namespace
}  // namespace platform
