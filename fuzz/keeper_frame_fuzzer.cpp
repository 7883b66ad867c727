// A launcher reads a keeper's frames from a process it did not start: any
// bytes, cut anywhere. Whatever they are, the reader takes the same frames
// whether the bytes come at once or one by one, each frame it takes is
// written back as exactly the bytes it was read from, and once it refuses
// it takes nothing more.
//
// The input is the stream itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/fuzz_check.h"
#include "platform/keeper_codec.h"

namespace {

using platform::KeeperFrameReader;
using platform::KeeperMessage;

struct Taken {
  std::vector<KeeperMessage> messages;
  size_t consumed = 0;  // bytes of the frames taken
  bool refused = false;
};

Taken readIn(std::string_view bytes, size_t step) {
  KeeperFrameReader reader;
  Taken taken;
  for (size_t at = 0; at < bytes.size(); at += step) {
    reader.feed(bytes.substr(at, step));
    KeeperMessage message;
    KeeperFrameReader::Result result;
    while ((result = reader.next(&message)) == KeeperFrameReader::Result::kFrame) {
      taken.messages.push_back(message);
    }
    if (result == KeeperFrameReader::Result::kRefused) {
      taken.refused = true;
      reader.feed(bytes.substr(at));
      FUZZ_CHECK(reader.next(&message) == KeeperFrameReader::Result::kRefused);
      break;
    }
  }
  return taken;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Taken whole = readIn(bytes, bytes.size() ? bytes.size() : 1);
  Taken single = readIn(bytes, 1);
  FUZZ_CHECK(whole.messages == single.messages);
  FUZZ_CHECK(whole.refused == single.refused);
  std::string written;
  for (const KeeperMessage& message : whole.messages) platform::appendKeeperFrame(message, &written);
  FUZZ_CHECK(bytes.substr(0, written.size()) == written);
  return 0;
}
