// What a keeper holds of a bot's output until a launcher has taken it: the
// reads of its pipes as output frames, numbered in the order they were
// read, within a bound. A frame taken all but the start of a line at its
// end stays, cut to that start, under its own number. Past the bound the oldest frames go first, and the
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

  // The frames up to `taken.seq` are taken, but for their pending bytes.
  void taken(const KeeperAcknowledged& taken);

  // The index in frames() of the first frame numbered after `seq`.
  size_t firstAfter(uint64_t seq) const;

  // The next number, for a frame that is not output (the end).
  uint64_t takeNumber() { return next_++; }

  // The frames kept, oldest first, in the order of their numbers.
  const std::deque<KeeperOutput>& frames() const { return frames_; }
  // The number before the oldest frame kept: where sending starts.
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
