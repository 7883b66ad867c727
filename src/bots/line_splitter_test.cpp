#include "bots/line_splitter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<std::string> split(const std::vector<std::string>& reads) {
  std::vector<std::string> lines;
  auto emit = [&](std::string_view line) { lines.emplace_back(line); };
  LineSplitter splitter;
  for (const std::string& r : reads) splitter.feed(r, emit);
  splitter.finish(emit);
  return lines;
}

using Lines = std::vector<std::string>;

TEST(LineSplitterTest, Lines) {
  struct Case {
    Lines reads;
    Lines lines;
  } cases[] = {
      {{""}, {}},
      {{"a\n"}, {"a"}},
      {{"a\nb"}, {"a", "b"}},
      {{"a\r\nb\r\n"}, {"a", "b"}},
      {{"a\r\r\n"}, {"a\r"}},
      {{"a\rb\n"}, {"a\rb"}},
      {{"\n\n"}, {"", ""}},
      {{"\r\n"}, {""}},
      {{"ab", "c\nd", "e\n"}, {"abc", "de"}},
      {{"a\r", "\nb"}, {"a", "b"}},
      {{"x\r"}, {"x"}},
      {{std::string("\0\xFF\n", 3)}, {std::string("\0\xFF", 2)}},
  };
  for (const Case& c : cases) EXPECT_EQ(split(c.reads), c.lines);
}

TEST(LineSplitterTest, LongLinesArriveInPiecesOfAtMostOneMebibyte) {
  const size_t max = LineSplitter::kMaxLine;
  std::string exact(max, 'a');
  EXPECT_EQ(split({exact + "\n"}), Lines{exact});

  std::string longer = std::string(max, 'b') + std::string(max, 'c') + "dd";
  Lines pieces = split({longer.substr(0, 1000), longer.substr(1000), "\nnext\n"});
  EXPECT_EQ(pieces, (Lines{std::string(max, 'b'), std::string(max, 'c'), "dd", "next"}));
}

}  // namespace
