/*
 * Exercises the keeper frame codec by writing messages with appendKeeperFrame and reading the
 * bytes back with KeeperFrameReader, then checks how keeperStarted judges a start line. Bytes go
 * through readAll, which feeds a fresh reader in pieces and drains it after each, so one stream
 * can be tried with many cuts. Malformed frames are built by hand with framed, whose length field
 * is right, so that a refusal comes from the body or its size.
 */
#include "platform/keeper_codec.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platform {
namespace {

// Returns the frame with its four length bytes in front, which a caller must strip before framing
// the body anew.
std::string frameOf(const KeeperMessage& message) {
  std::string out;
  appendKeeperFrame(message, &out);
  return out;
}

// Every message the reader takes from `bytes`, fed `step` bytes at a time,
// and how the reading ended.
struct Read {
  std::vector<KeeperMessage> messages;
  // Either kNeedMore, when the bytes ran out, or kRefused; never kFrame, since the reader is
  // drained after each feed.
  KeeperFrameReader::Result last;
};
// `step` must be above zero, or the loop would not advance.
Read readAll(const std::string& bytes, size_t step) {
  KeeperFrameReader reader;
  Read read;
  read.last = KeeperFrameReader::Result::kNeedMore;
  for (size_t at = 0; at < bytes.size() && read.last != KeeperFrameReader::Result::kRefused;
       at += step) {
    // substr shortens the last piece: 10 bytes at step 4 are fed as 4, 4 and 2.
    reader.feed(std::string_view(bytes).substr(at, step));
    KeeperMessage message;
    // One piece may complete several frames, so next() is called until it gives none.
    while ((read.last = reader.next(&message)) == KeeperFrameReader::Result::kFrame) {
      read.messages.push_back(message);
    }
  }
  return read;
}

TEST(KeeperCodecTest, EveryMessageComesBackAsItWasWhereverTheBytesAreCut) {
  KeeperHello hello{"kestrel", "kestrel.py", "/home/trader/bots", "4f2a", 4242, 123456789,
                    1765432100, 3, 17};
  // Covers the edges of the fields: empty and full-size output, bytes that are no text, a negative
  // code and time, absent optionals and the largest counters.
  std::vector<KeeperMessage> messages = {
      hello,
      KeeperHello{},
      KeeperHello{"osprey", "o.py", "/b", "9c", 7, 1, 2, 0, 0, false},
      KeeperOutput{KeeperOutput::kOut, 1, "line one\nline two\n"},
      KeeperOutput{KeeperOutput::kErr, 2, std::string("\0\xFF\r\n", 4)},
      KeeperOutput{KeeperOutput::kOut, 3, std::string(kMaxKeeperOutput, 'x')},
      KeeperOutput{KeeperOutput::kErr, 4, ""},
      KeeperEnd{3, std::nullopt, 1765432200, false, 5},
      KeeperEnd{std::nullopt, 9, -1, true, 6},
      KeeperEnd{-1073741510, std::nullopt, 0, true, UINT64_MAX},
      KeeperEnd{},
      KeeperAskToEnd{10},
      KeeperAskToEnd{0},
      KeeperForce{},
      KeeperAcknowledged{0},
      KeeperAcknowledged{UINT64_MAX},
      KeeperAcknowledged{7, 5, 0},
      KeeperAcknowledged{8, 0, 1},
      KeeperAcknowledged{UINT64_MAX, UINT32_MAX, UINT32_MAX},
  };
  std::string stream;
  for (const KeeperMessage& message : messages) appendKeeperFrame(message, &stream);
  // Step 1 cuts inside every length field, 3 drifts across the four-byte fields, 4096 splits the
  // longest output, and the full size delivers all frames in one feed.
  for (size_t step : {size_t{1}, size_t{3}, size_t{4096}, stream.size()}) {
    SCOPED_TRACE(step);
    Read read = readAll(stream, step);
    EXPECT_EQ(read.last, KeeperFrameReader::Result::kNeedMore);
    EXPECT_EQ(read.messages, messages);
  }
}

TEST(KeeperCodecTest, OutputTooLongForAFrameIsCutToFit) {
  // Of the 100000 bytes 65536 stay; the other 34464 are dropped, not carried over into a second
  // frame.
  std::string stream = frameOf(KeeperOutput{KeeperOutput::kOut, 1, std::string(100000, 'y')});
  Read read = readAll(stream, stream.size());
  ASSERT_EQ(read.messages.size(), 1u);
  EXPECT_EQ(std::get<KeeperOutput>(read.messages[0]).bytes, std::string(kMaxKeeperOutput, 'y'));
}

// A frame's bytes with its length field set to the bytes that follow.
std::string framed(const std::string& body) {
  std::string out;
  // Lowest byte first: a body of 65601 bytes, 0x10041, gives 41 00 01 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((body.size() >> (8 * i)) & 0xFF));
  return out + body;
}

TEST(KeeperCodecTest, AFrameThatIsNotWhatItSaysIsRefusedAndNothingOfItTaken) {
  std::string good = frameOf(KeeperAcknowledged{7});
  // Its own length is stripped below and framed counts the added byte, so only the unused byte in
  // the body can cause the refusal.
  std::string ask = frameOf(KeeperAskToEnd{5});
  // Announces 0x7FFFFFFF bytes but brings few: the reader must refuse on the length alone, as
  // waiting for the rest would end in kNeedMore.
  std::string tooLong = "\xFF\xFF\xFF\x7F" + std::string(16, 'a');
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty frame", std::string(4, '\0')},
      {"longer than any frame", tooLong},
      {"one past the longest", framed(std::string(kMaxKeeperFrame + 1, '\x02'))},
      {"unknown type", framed("\x09")},
      {"type zero", framed(std::string(1, '\0'))},
      {"acknowledged cut short", framed("\x06\x01\x02")},
      {"acknowledged with nothing pending the later way",
       framed("\x08" + std::string(8, '\x01') + std::string(8, '\0'))},
      {"acknowledged with pending bytes cut short", framed("\x08" + std::string(10, '\x01'))},
      {"ask-to-end with a byte too many", framed(ask.substr(4) + "z")},
      {"force with a field", framed("\x05x")},
      {"output of a third stream", framed("\x02\x03" + std::string(8, '\0') + "hi")},
      {"output without its sequence", framed("\x02\x01\x00")},
      {"end with an unknown flag", framed("\x03\x08" + std::string(24, '\0'))},
      {"end with a code it says it has not", framed("\x03\x04\x03" + std::string(23, '\0'))},
      {"hello whose text runs past the frame", framed("\x01\xFF\x00\x00\x00kestrel")},
      {"hello without its numbers", framed(std::string("\x01") + std::string(16, '\0'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whatever came before is kept; the bad frame and all after are not.
    Read read = readAll(good + c.bytes + good, 1);
    EXPECT_EQ(read.last, KeeperFrameReader::Result::kRefused);
    // Stops here on a wrong count, because the next line indexes the first message.
    ASSERT_EQ(read.messages.size(), 1u);
    EXPECT_EQ(std::get<KeeperAcknowledged>(read.messages[0]).seq, 7u);
  }
}

TEST(KeeperCodecTest, ATornFrameWaitsForItsRest) {
  std::string frame = frameOf(KeeperOutput{KeeperOutput::kErr, 9, "half a line"});
  KeeperFrameReader reader;
  // Holds back just the last byte, so the length and nearly the whole body are there and still no
  // message may come out.
  reader.feed(frame.substr(0, frame.size() - 1));
  KeeperMessage message;
  EXPECT_EQ(reader.next(&message), KeeperFrameReader::Result::kNeedMore);
  EXPECT_TRUE(reader.partial());
  reader.feed(frame.substr(frame.size() - 1));
  EXPECT_EQ(reader.next(&message), KeeperFrameReader::Result::kFrame);
  EXPECT_FALSE(reader.partial());
  EXPECT_EQ(std::get<KeeperOutput>(message).bytes, "half a line");
}

}  // namespace
}  // namespace platform

// Only "ok" with its newline counts as started. Otherwise the error is the line without its "error
// " prefix and trailing newlines, or a fixed sentence when nothing was said.
TEST(KeeperCodecTest, TheStartLineSaysWhetherTheBotRunsOrWhyNot) {
  struct Case {
    std::string said;
    bool started;
    std::string error;
  } cases[] = {
      {"ok\n", true, ""},
      {"error no such interpreter\n", false, "no such interpreter"},
      {"error cannot listen\n\n", false, "cannot listen"},
      {"", false, "the keeper ended before it started the bot"},
      {"ok", false, "ok"},
      {"garbled\n", false, "garbled"},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so a successful start is also shown to leave it empty.
    std::string error;
    EXPECT_EQ(platform::keeperStarted(c.said, &error), c.started) << c.said;
    EXPECT_EQ(error, c.error) << c.said;
  }
}
