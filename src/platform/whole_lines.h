// Where a file should end so that it holds whole lines only, for both
// halves of the platform layer's files.
#ifndef KESTREL_PLATFORM_WHOLE_LINES_H_
#define KESTREL_PLATFORM_WHOLE_LINES_H_

#include <cstddef>
#include <cstdint>

namespace platform {

// Just after the last line feed of a file of `size` bytes, or 0 when it has
// none, found reading backwards a buffer at a time with
// readAt(offset, buffer, count), which reads exactly `count` bytes or fails.
// Returns false when a read fails.
template <typename ReadAt>
bool wholeLinesEnd(uint64_t size, ReadAt&& readAt, uint64_t* end) {
  char buffer[65536];
  for (uint64_t to = size; to > 0;) {
    uint64_t from = to > sizeof buffer ? to - sizeof buffer : 0;
    size_t count = static_cast<size_t>(to - from);
    if (!readAt(from, buffer, count)) return false;
    for (size_t i = count; i > 0; --i) {
      if (buffer[i - 1] == '\n') {
        *end = from + i;
        return true;
      }
    }
    to = from;
  }
  *end = 0;
  return true;
}

}  // namespace platform

#endif  // KESTREL_PLATFORM_WHOLE_LINES_H_
