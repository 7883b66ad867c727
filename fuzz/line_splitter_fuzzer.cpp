// A bot's output arrives in reads cut wherever the pipe happened to cut it;
// the lines in the activity log must not depend on where that was, and a
// line longer than LineSplitter::kMaxLine must come out in pieces rather than
// stall the reader.
//
// The input describes the stream and how it is cut. Bytes stand for
// themselves, except:
//   0xFD              a read ends here;
//   0xFE m d f k      f repeated (m % 3) * kMaxLine + d times (d signed,
//                     at most 4096 times for a line feed), so that pieces
//                     right at the length limit are reached; k > 0 also
//                     ends a read every k * 4099 + 1 bytes of it;
//   0xFB x            x itself, so that 0xFB, 0xFD and 0xFE can be sent.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bots/line_splitter.h"
#include "common/fuzz_check.h"

namespace {

constexpr size_t kMaxLine = LineSplitter::kMaxLine;
// Room for three pieces at the limit plus change; every MiB more is time.
constexpr size_t kMaxStream = 3 * kMaxLine + 4096;

// Streams reach several MiB, and fresh memory for each run would cost more
// than the run itself, so buffers are kept from one run to the next and
// lines are compared as views rather than copied.
struct Stream {
  std::string bytes;
  std::vector<size_t> cuts;  // where reads end, ascending
};

void describe(std::string_view data, Stream& s) {
  s.bytes.clear();
  s.cuts.clear();
  size_t i = 0;
  while (i < data.size() && s.bytes.size() < kMaxStream) {
    unsigned char op = static_cast<unsigned char>(data[i++]);
    if (op == 0xFD) {
      s.cuts.push_back(s.bytes.size());
    } else if (op == 0xFB && i < data.size()) {
      s.bytes.push_back(data[i++]);
    } else if (op == 0xFE && data.size() - i >= 4) {
      auto m = static_cast<unsigned char>(data[i]);
      auto d = static_cast<signed char>(data[i + 1]);
      char fill = data[i + 2];
      auto k = static_cast<unsigned char>(data[i + 3]);
      i += 4;
      long long wanted = static_cast<long long>(m % 3) * kMaxLine + d;
      size_t count = wanted < 0 ? 0 : static_cast<size_t>(wanted);
      // Millions of empty lines would test nothing a few thousand do not,
      // and would cost each run seconds.
      if (fill == '\n' && count > 4096) count = 4096;
      if (count > kMaxStream - s.bytes.size()) count = kMaxStream - s.bytes.size();
      size_t begin = s.bytes.size();
      s.bytes.append(count, fill);
      if (k > 0) {
        for (size_t at = begin + k * 4099 + 1; at < s.bytes.size(); at += k * 4099 + 1) {
          s.cuts.push_back(at);
        }
      }
    } else {
      s.bytes.push_back(static_cast<char>(op));
    }
  }
}

// Works on the whole stream at once: lines end at LF, lose one CR at their
// end, and only then are cut into pieces of at most kMaxLine bytes.
void referenceLines(std::string_view stream, std::vector<std::string_view>& lines) {
  lines.clear();
  size_t start = 0;
  while (start < stream.size()) {
    size_t lf = stream.find('\n', start);
    size_t end = lf == std::string_view::npos ? stream.size() : lf;
    std::string_view line = stream.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) lines.emplace_back();
    for (size_t at = 0; at < line.size(); at += kMaxLine) {
      lines.push_back(line.substr(at, kMaxLine));
    }
    start = end + 1;
  }
}

// Feeds the stream to `splitter` in its reads and returns what went wrong,
// or nothing.
const char* splitDiffers(LineSplitter& splitter, const Stream& stream,
                         const std::vector<std::string_view>& expected) {
  const char* failure = nullptr;
  size_t emitted = 0;
  auto emit = [&](std::string_view line) {
    if (failure) return;
    if (line.size() > kMaxLine) {
      failure = "a line is longer than kMaxLine";
    } else if (line.find('\n') != std::string_view::npos) {
      failure = "a line holds a line feed";
    } else if (emitted >= expected.size()) {
      failure = "more lines than the reference splitter gives";
    } else if (line != expected[emitted]) {
      failure = "a line differs from the reference splitter's";
    }
    ++emitted;
  };
  std::string_view rest = stream.bytes;
  size_t fed = 0;
  for (size_t cut : stream.cuts) {
    // Empty reads happen too (two cuts at one place) and must change nothing.
    splitter.feed(rest.substr(0, cut - fed), emit);
    rest.remove_prefix(cut - fed);
    fed = cut;
  }
  splitter.feed(rest, emit);
  splitter.finish(emit);
  if (!failure && emitted != expected.size()) {
    failure = "fewer lines than the reference splitter gives";
  }
  return failure;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Stream stream;
  static std::vector<std::string_view> expected;
  describe(std::string_view(reinterpret_cast<const char*>(data), size), stream);
  referenceLines(stream.bytes, expected);

  // A new splitter's buffer is fresh memory, and faulting in a MiB of it
  // made runs with long lines twenty times slower. A splitter that has
  // finished a stream holds nothing of it, so one is kept for all runs; only
  // when it fails does a new one decide whether the input alone is to blame.
  static LineSplitter reused;
  if (splitDiffers(reused, stream, expected)) {
    LineSplitter fresh;
    if (const char* failure = splitDiffers(fresh, stream, expected)) {
      fuzzCheckFailed(failure, __FILE__, __LINE__);
    }
    fuzzCheckFailed("a finished splitter kept something of an earlier stream",
                    __FILE__, __LINE__);
  }
  return 0;
}
