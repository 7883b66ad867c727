#include "platform/keeper_spool.h"

#include <algorithm>

namespace platform {

void KeeperSpool::add(KeeperOutput::Stream stream, std::string bytes) {
  bytes_ += bytes.size();
  frames_.push_back({stream, next_++, std::move(bytes)});
  while (bytes_ > limit_ && !frames_.empty()) {
    const std::string& oldest = frames_.front().bytes;
    dropped_ += static_cast<uint64_t>(std::count(oldest.begin(), oldest.end(), '\n'));
    bytes_ -= oldest.size();
    frames_.pop_front();
  }
}

void KeeperSpool::taken(uint64_t seq) {
  while (!frames_.empty() && frames_.front().seq <= seq) {
    bytes_ -= frames_.front().bytes.size();
    frames_.pop_front();
  }
}

}  // namespace platform
