/*
 * Runs readDotEnv over a table of small .env texts and compares the whole map each one gives. A
 * key that should have been dropped therefore fails a case just as a wrong value does. The cases
 * share no state, so a new rule needs only a new row.
 */
#include "settings/dotenv.h"

#include <gtest/gtest.h>

namespace {

TEST(DotEnvTest, ReadsEachValueAsTheBotsReaderGivesIt) {
  struct Case {
    const char* name;
    // Becomes a string_view by its terminating NUL, so a case cannot hold a NUL byte. With
    // "A=\"open\nB=2\n" the reader finds no closing quote, stays on line one, skips to its end and
    // still reads B.
    const char* text;
    SettingsMap values;
  } cases[] = {
      {"plain", "A=1\nB = two words \n", {{"A", "1"}, {"B", "two words"}}},
      {"double quotes", "A=\"x y\"\n", {{"A", "x y"}}},
      {"single quotes", "A='x y'", {{"A", "x y"}}},
      {"export", "export A=1\nexport\tB='2'\n", {{"A", "1"}, {"B", "2"}}},
      {"export is a key without white space after it", "export=1", {{"export", "1"}}},
      {"a comment after white space is cut", "A=abc # mine\nB=abc\t#x",
       {{"A", "abc"}, {"B", "abc"}}},
      {"a # inside a value stays", "A=abc#def\nB=# all of it",
       {{"A", "abc#def"}, {"B", "# all of it"}}},
      {"a comment after quotes", "A=\"x # y\" # z\n", {{"A", "x # y"}}},
      {"escapes in double quotes", R"(A="q\"x\\y\n")", {{"A", "q\"x\\y\n"}}},
      {"only \\\\ and \\' in single quotes", R"(A='q\'x\\y\n')", {{"A", "q'x\\y\\n"}}},
      {"quotes keep line breaks", "A=\"one\ntwo\"\nB=3", {{"A", "one\ntwo"}, {"B", "3"}}},
      {"no closing quote: the line gives nothing", "A=\"open\nB=2\n", {{"B", "2"}}},
      {"something after the quotes: nothing", "A=\"x\" y\nB=2", {{"B", "2"}}},
      {"comments, blanks and lines without =", "# A=1\n\n  ; x\nB\r\nC=3\r\n", {{"C", "3"}}},
      {"an empty value", "A=\nB= \n", {{"A", ""}, {"B", ""}}},
      {"a later key wins", "A=1\nA=2\n", {{"A", "2"}}},
      {"a key in single quotes", "'A'=1", {{"A", "1"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(readDotEnv(c.text), c.values) << c.name;
}

}  // namespace
