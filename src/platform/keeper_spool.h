// What a keeper holds of a bot's output until a launcher has taken it: the
// reads of its pipes as output frames, numbered in the order they were
// read, within a bound. Past the bound the oldest frames go first, and the
// lines they held are counted, so that the next launcher can say how many
// are missing. Pure; one thread.
#ifndef KESTREL_PLATFORM_KEEPER_SPOOL_H_
#define KESTREL_PLATFORM_KEEPER_SPOOL_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "platform/keeper_codec.h"

namespace platform {

class KeeperSpool {
 public:
  explicit KeeperSpool(size_t limit) : limit_(limit) {}

  // Keeps one read of `stream` as the next frame.
  void add(KeeperOutput::Stream stream, std::string bytes);

  // The frames up to `seq` are taken.
  void taken(uint64_t seq);

  // The next number, for a frame that is not output (the end).
  uint64_t takeNumber() { return next_++; }

  // The frames kept, oldest first, numbered without gaps.
  const std::deque<KeeperOutput>& frames() const { return frames_; }
  // The number of the last frame taken or dropped: where sending starts.
  uint64_t before() const { return frames_.empty() ? next_ - 1 : frames_.front().seq - 1; }
  size_t bytes() const { return bytes_; }
  // The lines the dropped frames held: their line feeds.
  uint64_t dropped() const { return dropped_; }

 private:
  const size_t limit_;
  std::deque<KeeperOutput> frames_;
  size_t bytes_ = 0;
  uint64_t dropped_ = 0;
  uint64_t next_ = 1;
};

}  // namespace platform

#endif  // KESTREL_PLATFORM_KEEPER_SPOOL_H_
