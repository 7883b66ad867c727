// What a bot's keeper and a launcher say to each other, as frames on their
// channel (keeper.h), and in the end file a keeper leaves when no launcher
// took its end.
//
// A frame is its length (4 bytes, little-endian, counting what follows), a
// type byte and the type's fields: integers little-endian, texts as a
// 4-byte length and their bytes. A new launcher reads frames from a process
// it did not start, so the reader trusts nothing: a frame too long, of an
// unknown type, or whose fields do not fill it exactly, ends the reading,
// and nothing of it is taken.
//
// Pure: no system call, no lock; any thread may use its own reader.
#ifndef KESTREL_PLATFORM_KEEPER_CODEC_H_
#define KESTREL_PLATFORM_KEEPER_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace platform {

// Who a keeper keeps, first on every connection and in every end file.
struct KeeperHello {
  std::string bot;     // the bot's selector
  std::string script;  // relative to the folder
  std::string folder;
  std::string runId;
  int pid = 0;             // the bot's own
  uint64_t startTime = 0;  // as processStartTime() says
  int64_t startedAt = 0;   // seconds since the epoch
  // How many output frames follow that the bot printed before this
  // connection, and how many of its lines were dropped, the oldest first,
  // while nobody took them.
  uint64_t backlog = 0;
  uint64_t dropped = 0;
  // Whether the keeper keeps the start of a line that a launcher has taken
  // but not yet written, when told so (KeeperAcknowledged's pending bytes).
  // A keeper of an earlier build does not, and refuses to be told.
  bool keepsLineStarts = true;
  bool operator==(const KeeperHello&) const = default;
};

// Bytes the bot wrote to one of its streams, as one read found them.
struct KeeperOutput {
  enum Stream : uint8_t { kOut = 1, kErr = 2 };
  Stream stream = kOut;
  uint64_t seq = 0;  // counts the keeper's output and end frames from 1
  std::string bytes;
  bool operator==(const KeeperOutput&) const = default;
};

// How the bot ended, after its last output.
struct KeeperEnd {
  std::optional<int> code;
  std::optional<int> signal;
  int64_t at = 0;      // seconds since the epoch
  bool asked = false;  // a launcher asked the run to end
  uint64_t seq = 0;
  bool operator==(const KeeperEnd&) const = default;
};

// The launcher's requests: end the run as Ctrl+C would, forced once
// `timeoutSeconds` have passed (0: at once); force it now; and the frames
// up to `seq` are taken, so the keeper keeps them no longer, except for the
// last `pendingOut` bytes of the bot's output and `pendingErr` of its
// errors in them: the start of a line whose end has not come, which the
// launcher cannot write yet, and which a launcher after it needs whole.
struct KeeperAskToEnd {
  uint32_t timeoutSeconds = 0;
  bool operator==(const KeeperAskToEnd&) const = default;
};
struct KeeperForce {
  bool operator==(const KeeperForce&) const = default;
};
struct KeeperAcknowledged {
  uint64_t seq = 0;
  uint32_t pendingOut = 0;
  uint32_t pendingErr = 0;
  bool operator==(const KeeperAcknowledged&) const = default;
};

using KeeperMessage = std::variant<KeeperHello, KeeperOutput, KeeperEnd, KeeperAskToEnd,
                                   KeeperForce, KeeperAcknowledged>;

// The longest frame, its length field aside: one read of a bot's pipe and
// room for its fields.
inline constexpr size_t kMaxKeeperFrame = 64 * 1024 + 64;
// The most output one frame carries.
inline constexpr size_t kMaxKeeperOutput = 64 * 1024;

// Appends the frame of `message` to *out. Output longer than
// kMaxKeeperOutput, or texts that make a frame longer than kMaxKeeperFrame,
// are the caller's fault: they are cut to fit.
void appendKeeperFrame(const KeeperMessage& message, std::string* out);

// Whether `said`, the line a keeper writes when it has started (or failed to
// start) the bot, says it has; if not, *error says why.
bool keeperStarted(std::string said, std::string* error);

// Reads frames from bytes as they arrive, cut anywhere.
class KeeperFrameReader {
 public:
  enum class Result { kFrame, kNeedMore, kRefused };

  void feed(std::string_view bytes);

  // The next whole frame in *message, or that more bytes are needed, or
  // that the stream is refused: then for good, whatever is fed after.
  Result next(KeeperMessage* message);

  // Whether bytes of a frame not yet whole are waiting.
  bool partial() const { return buffer_.size() > offset_; }

 private:
  std::string buffer_;
  size_t offset_ = 0;
  bool refused_ = false;
};

}  // namespace platform

#endif  // KESTREL_PLATFORM_KEEPER_CODEC_H_
