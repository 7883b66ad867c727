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

// Lines of a mebibyte are summed up as "<length>:<first><last>" so that a
// failure prints something readable.
Lines summary(const Lines& lines) {
  Lines out;
  for (const std::string& l : lines) {
    out.push_back(std::to_string(l.size()) + ":" + (l.empty() ? "" : l.substr(0, 1) + l.back()));
  }
  return out;
}

TEST(LineSplitterTest, LongLinesArriveInPiecesOfAtMostOneMebibyte) {
  const size_t max = LineSplitter::kMaxLine;
  const std::string m = std::to_string(max);
  std::string exact(max, 'a');
  struct Case {
    Lines reads;
    Lines lines;  // summaries
  } cases[] = {
      {{exact + "\n"}, {m + ":aa"}},
      {{std::string(max, 'b') + std::string(max, 'c') + "dd\nnext\n"},
       {m + ":bb", m + ":cc", "2:dd", "4:nt"}},
      {{std::string(1000, 'b'), std::string(max, 'c') + "\n"},
       {m + ":bc", "1000:cc"}},
      // The carriage return of a CR LF line end is not part of the line.
      {{exact + "\r\nnext\n"}, {m + ":aa", "4:nt"}},
      {{exact + "\r", "\nnext\n"}, {m + ":aa", "4:nt"}},
      {{exact.substr(1), "x\r", "\n"}, {m + ":ax"}},
      // A carriage return that no line feed follows is text.
      {{exact + "\r", "y\n"}, {m + ":aa", "2:\ry"}},
      {{exact + "\r"}, {m + ":aa"}},
  };
  for (const Case& c : cases) EXPECT_EQ(summary(split(c.reads)), c.lines);
}

}  // namespace
