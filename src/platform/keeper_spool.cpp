/*
 * Holds output frames in number order within a byte bound and gives them up as they are
 * acknowledged. Frames join at the back and leave from the front, either dropped for room or
 * taken. Both paths adjust the same byte count, which decides when the next drop comes.
 */
#include "platform/keeper_spool.h"

#include <algorithm>
#include <iterator>

namespace platform {

void KeeperSpool::add(KeeperOutput::Stream stream, std::string bytes) {
  bytes_ += bytes.size();
  frames_.push_back({stream, next_++, std::move(bytes)});
  // Whole frames go, so a single read larger than the limit evicts even itself and leaves the
  // spool empty.
  while (bytes_ > limit_ && !frames_.empty()) {
    const std::string& oldest = frames_.front().bytes;
    dropped_ += static_cast<uint64_t>(std::count(oldest.begin(), oldest.end(), '\n'));
    bytes_ -= oldest.size();
    frames_.pop_front();
  }
}

void KeeperSpool::taken(const KeeperAcknowledged& taken) {
  auto end = frames_.begin() + static_cast<std::ptrdiff_t>(firstAfter(taken.seq));
  // Walked from the newest taken frame back, each stream's pending bytes
  // are the ends of its frames there.
  size_t pending[3] = {0, taken.pendingOut, taken.pendingErr};
  std::deque<KeeperOutput> kept;
  for (auto frame = end; frame != frames_.begin();) {
    --frame;
    size_t& wanted = pending[frame->stream];
    size_t size = frame->bytes.size();
    if (wanted == 0) {
      bytes_ -= size;
      continue;
    }
    if (size > wanted) {
      frame->bytes.erase(0, size - wanted);
      bytes_ -= size - wanted;
    }
    // Uses the size after the cut: with 1 byte wanted of "cd\nef", "f" stays and wanted reaches 0
    // instead of wrapping below it.
    wanted -= frame->bytes.size();
    kept.push_front(std::move(*frame));
  }
  frames_.erase(frames_.begin(), end);
  frames_.insert(frames_.begin(), std::make_move_iterator(kept.begin()),
                 std::make_move_iterator(kept.end()));
}

size_t KeeperSpool::firstAfter(uint64_t seq) const {
  auto after = std::upper_bound(frames_.begin(), frames_.end(), seq,
                                [](uint64_t n, const KeeperOutput& frame) { return n < frame.seq; });
  return static_cast<size_t>(after - frames_.begin());
}

}  // namespace platform
