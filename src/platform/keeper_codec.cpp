#include "platform/keeper_codec.h"

#include <cstring>
#include <type_traits>

namespace platform {

namespace {

enum Type : uint8_t {
  kHello = 1,
  kOutput = 2,
  kEnd = 3,
  kAskToEnd = 4,
  kForce = 5,
  kAcknowledged = 6,
  // Added later, so that a launcher can tell a keeper of an earlier build,
  // which refuses acknowledgements with pending bytes.
  kHelloKeepingLineStarts = 7,
  kAcknowledgedWithPending = 8,
};

enum EndFlags : uint8_t { kHasCode = 1, kHasSignal = 2, kAsked = 4 };

// A hello's texts together stay well within one frame.
constexpr size_t kMaxText = 8 * 1024;

void putUnsigned(std::string* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void putText(std::string* out, std::string_view text) {
  text = text.substr(0, kMaxText);
  putUnsigned(out, text.size(), 4);
  out->append(text);
}

// Reads a frame's fields in order; any read past its end fails the frame.
class Fields {
 public:
  explicit Fields(std::string_view bytes) : rest_(bytes) {}

  bool getUnsigned(uint64_t* value, int bytes) {
    if (rest_.size() < static_cast<size_t>(bytes)) return false;
    *value = 0;
    for (int i = 0; i < bytes; ++i) {
      *value |= static_cast<uint64_t>(static_cast<unsigned char>(rest_[i])) << (8 * i);
    }
    rest_.remove_prefix(bytes);
    return true;
  }
  template <typename T>
  bool get(T* value) {
    uint64_t raw;
    if (!getUnsigned(&raw, sizeof(T))) return false;
    using U = std::make_unsigned_t<T>;
    *value = static_cast<T>(static_cast<U>(raw));
    return true;
  }
  bool getText(std::string* text) {
    uint32_t size;
    if (!get(&size) || size > kMaxText || rest_.size() < size) return false;
    text->assign(rest_.substr(0, size));
    rest_.remove_prefix(size);
    return true;
  }
  std::string_view rest() {
    std::string_view all = rest_;
    rest_ = {};
    return all;
  }
  bool done() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

bool decode(uint8_t type, Fields fields, KeeperMessage* message) {
  switch (type) {
    case kHello:
    case kHelloKeepingLineStarts: {
      KeeperHello hello;
      hello.keepsLineStarts = type == kHelloKeepingLineStarts;
      int32_t pid;
      if (!fields.getText(&hello.bot) || !fields.getText(&hello.script) ||
          !fields.getText(&hello.folder) || !fields.getText(&hello.runId) || !fields.get(&pid) ||
          !fields.get(&hello.startTime) || !fields.get(&hello.startedAt) ||
          !fields.get(&hello.backlog) || !fields.get(&hello.dropped) || !fields.done()) {
        return false;
      }
      hello.pid = pid;
      *message = std::move(hello);
      return true;
    }
    case kOutput: {
      KeeperOutput output;
      uint8_t stream;
      if (!fields.get(&stream) || !fields.get(&output.seq)) return false;
      if (stream != KeeperOutput::kOut && stream != KeeperOutput::kErr) return false;
      output.stream = static_cast<KeeperOutput::Stream>(stream);
      std::string_view bytes = fields.rest();
      if (bytes.size() > kMaxKeeperOutput) return false;
      output.bytes.assign(bytes);
      *message = std::move(output);
      return true;
    }
    case kEnd: {
      KeeperEnd end;
      uint8_t flags;
      int32_t code, signal;
      if (!fields.get(&flags) || !fields.get(&code) || !fields.get(&signal) ||
          !fields.get(&end.at) || !fields.get(&end.seq) || !fields.done()) {
        return false;
      }
      // One way to write each end: a field that is absent is zero.
      if (flags & ~(kHasCode | kHasSignal | kAsked)) return false;
      if ((!(flags & kHasCode) && code != 0) || (!(flags & kHasSignal) && signal != 0)) {
        return false;
      }
      if (flags & kHasCode) end.code = code;
      if (flags & kHasSignal) end.signal = signal;
      end.asked = flags & kAsked;
      *message = end;
      return true;
    }
    case kAskToEnd: {
      KeeperAskToEnd ask;
      if (!fields.get(&ask.timeoutSeconds) || !fields.done()) return false;
      *message = ask;
      return true;
    }
    case kForce:
      if (!fields.done()) return false;
      *message = KeeperForce{};
      return true;
    case kAcknowledged:
    case kAcknowledgedWithPending: {
      KeeperAcknowledged acknowledged;
      if (!fields.get(&acknowledged.seq)) return false;
      if (type == kAcknowledgedWithPending) {
        // Nothing pending is written the earlier way only.
        if (!fields.get(&acknowledged.pendingOut) || !fields.get(&acknowledged.pendingErr) ||
            (acknowledged.pendingOut == 0 && acknowledged.pendingErr == 0)) {
          return false;
        }
      }
      if (!fields.done()) return false;
      *message = acknowledged;
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

void appendKeeperFrame(const KeeperMessage& message, std::string* out) {
  size_t start = out->size();
  putUnsigned(out, 0, 4);  // the length, filled in below
  std::visit(
      [out](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, KeeperHello>) {
          out->push_back(m.keepsLineStarts ? kHelloKeepingLineStarts : kHello);
          putText(out, m.bot);
          putText(out, m.script);
          putText(out, m.folder);
          putText(out, m.runId);
          putUnsigned(out, static_cast<uint32_t>(m.pid), 4);
          putUnsigned(out, m.startTime, 8);
          putUnsigned(out, static_cast<uint64_t>(m.startedAt), 8);
          putUnsigned(out, m.backlog, 8);
          putUnsigned(out, m.dropped, 8);
        } else if constexpr (std::is_same_v<M, KeeperOutput>) {
          out->push_back(kOutput);
          out->push_back(static_cast<char>(m.stream));
          putUnsigned(out, m.seq, 8);
          out->append(std::string_view(m.bytes).substr(0, kMaxKeeperOutput));
        } else if constexpr (std::is_same_v<M, KeeperEnd>) {
          out->push_back(kEnd);
          out->push_back(static_cast<char>((m.code ? kHasCode : 0) | (m.signal ? kHasSignal : 0) |
                                           (m.asked ? kAsked : 0)));
          putUnsigned(out, static_cast<uint32_t>(m.code.value_or(0)), 4);
          putUnsigned(out, static_cast<uint32_t>(m.signal.value_or(0)), 4);
          putUnsigned(out, static_cast<uint64_t>(m.at), 8);
          putUnsigned(out, m.seq, 8);
        } else if constexpr (std::is_same_v<M, KeeperAskToEnd>) {
          out->push_back(kAskToEnd);
          putUnsigned(out, m.timeoutSeconds, 4);
        } else if constexpr (std::is_same_v<M, KeeperForce>) {
          out->push_back(kForce);
        } else {
          bool pending = m.pendingOut != 0 || m.pendingErr != 0;
          out->push_back(pending ? kAcknowledgedWithPending : kAcknowledged);
          putUnsigned(out, m.seq, 8);
          if (pending) {
            putUnsigned(out, m.pendingOut, 4);
            putUnsigned(out, m.pendingErr, 4);
          }
        }
      },
      message);
  size_t length = out->size() - start - 4;
  for (int i = 0; i < 4; ++i) (*out)[start + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
}

void KeeperFrameReader::feed(std::string_view bytes) {
  if (refused_) return;
  // What was read is dropped before the buffer grows, so that it holds no
  // more than a frame and one read.
  if (offset_ > 0 && offset_ * 2 >= buffer_.size()) {
    buffer_.erase(0, offset_);
    offset_ = 0;
  }
  buffer_.append(bytes);
}

KeeperFrameReader::Result KeeperFrameReader::next(KeeperMessage* message) {
  if (refused_) return Result::kRefused;
  std::string_view rest = std::string_view(buffer_).substr(offset_);
  if (rest.size() < 4) return Result::kNeedMore;
  uint64_t length = 0;
  for (int i = 0; i < 4; ++i) {
    length |= static_cast<uint64_t>(static_cast<unsigned char>(rest[i])) << (8 * i);
  }
  if (length == 0 || length > kMaxKeeperFrame) {
    refused_ = true;
    return Result::kRefused;
  }
  if (rest.size() < 4 + length) return Result::kNeedMore;
  uint8_t type = static_cast<uint8_t>(rest[4]);
  if (!decode(type, Fields(rest.substr(5, length - 1)), message)) {
    refused_ = true;
    return Result::kRefused;
  }
  offset_ += 4 + length;
  if (offset_ == buffer_.size()) {
    buffer_.clear();
    offset_ = 0;
  }
  return Result::kFrame;
}

bool keeperStarted(std::string said, std::string* error) {
  if (said == "ok\n") return true;
  if (said.rfind("error ", 0) == 0) said = said.substr(6);
  while (!said.empty() && said.back() == '\n') said.pop_back();
  *error = said.empty() ? "the keeper ended before it started the bot" : said;
  return false;
}

}  // namespace platform
