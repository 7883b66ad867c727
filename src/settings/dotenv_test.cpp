/*
 * Holds the .env writer and reader to tables of examples, each row naming its case for the failure
 * message. The rows of kWritten go through formatDotEnv and back through readDotEnv, those of
 * kRefused must make the writer fail, and those of kRead go through the reader alone. The last
 * test gives kWritten and kRead to the real python-dotenv, when an interpreter is configured, so a
 * new row there has to hold for that library as well as for the C++ code.
 */
#include "settings/dotenv.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/system.h"
#include "platform/temporary_folder.h"

namespace {

// Values as a user may type them, each with how .env holds it.
struct Written {
  const char* name;
  // Both as typed, before any quoting or escaping; the round trip must give back exactly this
  // pair.
  std::string key, value;
  std::string line;  // the .env line
};
// The C++ escapes come on top of those in .env. In the row with quote and backslash, the value is
// a'b\' # and its "#" rules out the unquoted form. It does not end in a backslash and has no
// carriage return, so it gets single quotes, with a backslash before each quote and backslash
// inside: 'a\'b\\\' #'.
const Written kWritten[] = {
    {"a number", "LOT_SIZE", "0.05", "LOT_SIZE=0.05"},
    {"empty", "MT5_LOGIN", "", "MT5_LOGIN="},
    {"a path with blanks and backslashes", "MT5_PATH",
     "C:\\Program Files\\MetaTrader 5\\terminal64.exe",
     "MT5_PATH=C:\\Program Files\\MetaTrader 5\\terminal64.exe"},
    {"blank and # is a comment unquoted", "P", "Abc #123", "P='Abc #123'"},
    {"# anywhere is one for some readers", "P", "abc#def", "P='abc#def'"},
    {"# first", "P", "#abc", "P='#abc'"},
    {"double quotes around", "P", "\"Quoted1\"", "P='\"Quoted1\"'"},
    {"single quotes around", "P", "'Quoted2'", "P='\\'Quoted2\\''"},
    {"a quote inside needs none", "P", "it's", "P=it's"},
    {"an opening quote alone", "P", "\"open", "P='\"open'"},
    {"quote and backslash inside quotes", "P", "a'b\\' #", "P='a\\'b\\\\\\' #'"},
    {"a backquote first", "P", "`x`", "P='`x`'"},
    {"a backslash at the end stays unquoted", "P", "Sup3rS3cret\\", "P=Sup3rS3cret\\"},
    {"a quote after a backslash", "P", "Sup3r\\'S3cret", "P=Sup3r\\'S3cret"},
    {"carriage return, escaped in double quotes", "P", "a\rb #", "P=\"a\\rb #\""},
    {"a tab inside", "P", "a\tb", "P=a\tb"},
    {"space a reader trims but settings.ini does not", "P", "\x1Fx", "P='\x1Fx'"},
    {"dollars that are no variable", "P", "$HOME ${A:b} ${open", "P=$HOME ${A:b} ${open"},
    {"letters beyond ASCII", "P", "\xC3\xBC \xE2\x9C\x85", "P=\xC3\xBC \xE2\x9C\x85"},
    {"a key with a blank", "MY KEY", "1", "'MY KEY'=1"},
    {"a key with #", "A#B", "1", "'A#B'=1"},
    {"the key export", "export", "1", "export=1"},
};

// Values no writing carries to a bot unchanged, and what the refusal names.
struct Refused {
  const char* name;
  std::string key, value;
  const char* mentions;
};
const Refused kRefused[] = {
    {"a line feed", "P", "a\nb", "baris baru"},
    {"a NUL", "P", std::string("a\0b", 3), "NUL"},
    {"not UTF-8", "P", "\xFF", "UTF-8"},
    {"a variable", "P", "x${HOME}y", "${...}"},
    {"a variable with a default", "P", "${A:-b}", "${...}"},
    {"a backslash at the end, quotes needed", "P", "'x\\", "\\"},
    {"a backslash at the end after a comment's #", "P", "x #\\", "\\"},
    {"a key that needs quotes and holds one", "IT'S KEY", "1", "IT'S KEY"},
    {"a key with a line feed", "A\nB", "1", "baris baru"},
};

// .env texts as a user may write them by hand, and what a bot reads there.
struct ReadCase {
  const char* name;
  std::string text;
  SettingsMap values;
};
// Where no free quote closes a value, the lines after it matter. In A='Sup3r\' followed by B=x',
// the first closing candidate stands after a backslash, so the value runs over the line feed to
// the quote after x, and B is never a key. The Unicode row splits its literal after \xA0 because
// the "A" that follows is a hex digit and would join the escape.
const ReadCase kRead[] = {
    {"plain", "A=1\nB = two words \n", {{"A", "1"}, {"B", "two words"}}},
    {"double quotes", "A=\"x y\"\n", {{"A", "x y"}}},
    {"single quotes", "A='x y'", {{"A", "x y"}}},
    {"export", "export A=1\nexport\tB='2'\n", {{"A", "1"}, {"B", "2"}}},
    {"export is a key without white space after it", "export=1", {{"export", "1"}}},
    {"a comment after white space is cut", "A=abc # mine\nB=abc\t#x", {{"A", "abc"}, {"B", "abc"}}},
    {"a # inside a value stays", "A=abc#def\nB=# all of it", {{"A", "abc#def"}, {"B", "# all of it"}}},
    {"a comment after quotes", "A=\"x # y\" # z\n", {{"A", "x # y"}}},
    {"escapes in double quotes", R"(A="q\"x\\y\n\t\a")", {{"A", "q\"x\\y\n\t\a"}}},
    {"only \\\\ and \\' in single quotes", R"(A='q\'x\\y\n')", {{"A", "q'x\\y\\n"}}},
    {"quotes keep line breaks", "A=\"one\ntwo\"\nB=3", {{"A", "one\ntwo"}, {"B", "3"}}},
    {"a backslash before the last quote", "A='Sup3rS3cret\\'\nB=2\n",
     {{"A", "Sup3rS3cret\\"}, {"B", "2"}}},
    {"a backslash before the last double quote", "A=\"x\\\"\nB=2\n", {{"A", "x\\"}, {"B", "2"}}},
    {"a later quote closes instead", "A='Sup3r\\'\nB=x'\nC=3\n", {{"A", "Sup3r'\nB=x"}, {"C", "3"}}},
    {"the last of several quotes after backslashes", "A='a\\' b\\'\nC=3\n",
     {{"A", "a' b\\"}, {"C", "3"}}},
    {"no closing quote: the line gives nothing", "A=\"open\nB=2\n", {{"B", "2"}}},
    {"something after the quotes: nothing", "A=\"x\" y\nB=2", {{"B", "2"}}},
    {"comments, blanks and lines without =", "# A=1\n\n  ; x\nB\r\nC=3\r\n", {{"C", "3"}}},
    {"a key alone takes its value away", "A=1\nA\nB=2\n", {{"B", "2"}}},
    {"an empty value", "A=\nB= \nC=''", {{"A", ""}, {"B", ""}, {"C", ""}}},
    {"a later key wins", "A=1\nA=2\n", {{"A", "2"}}},
    {"a key in single quotes", "'A B'=1\n''=2\n", {{"A B", "1"}}},
    {"a lone carriage return ends a line", "A='x'\rB=2\r", {{"A", "x"}, {"B", "2"}}},
    {"a carriage return in quotes is a line feed", "A=\"x\r\ny\"", {{"A", "x\ny"}}},
    {"Unicode white space", "\xC2\xA0" "A=x\xE3\x80\x80#c\nB=y\x1F\n", {{"A", "x"}, {"B", "y"}}},
    {"a variable is left as written", "A='${HOME}'", {{"A", "${HOME}"}}},
    {"settings.ini's header", "; Kestrel Settings\n; Restart bot\n\nA=1\n", {{"A", "1"}}},
};

TEST(DotEnvTest, WritesEachValueSoThatItReadsBackAsTyped) {
  for (const Written& c : kWritten) {
    SettingsMap settings{{c.key, c.value}};
    std::string error;
    std::optional<std::string> env = formatDotEnv(settings, &error);
    ASSERT_TRUE(env) << c.name << ": " << error;
    // The exact text is compared as well as the round trip, since a needlessly quoted value would
    // also read back correctly.
    EXPECT_EQ(*env, c.line + "\n") << c.name;
    EXPECT_EQ(readDotEnv(*env), settings) << c.name;
  }
  std::string error;
  EXPECT_EQ(formatDotEnv({}, &error), "\n");
  // The pairs go in as B, A and come out in the map's order; the empty key is dropped without
  // failing the call.
  EXPECT_EQ(formatDotEnv({{"B", "2"}, {"A", "1"}, {"", "no key"}}, &error), "A=1\nB=2\n");
}

TEST(DotEnvTest, RefusesWhatNoWritingCarries) {
  // The valid entry A shows that one bad entry refuses the whole text, not just its own line.
  for (const Refused& c : kRefused) {
    std::string error;
    EXPECT_FALSE(formatDotEnv({{"A", "1"}, {c.key, c.value}}, &error)) << c.name;
    EXPECT_NE(error.find(c.mentions), std::string::npos) << c.name << ": " << error;
  }
}

TEST(DotEnvTest, ReadsEachValueAsTheBotsReaderGivesIt) {
  // Whole maps are compared, so a line that should give nothing also fails the case if it leaves a
  // key behind.
  for (const ReadCase& c : kRead) EXPECT_EQ(readDotEnv(c.text), c.values) << c.name;
}

// The table above, read by python-dotenv itself: each written .env as a bot
// loads it, each hand-written text without its variables replaced.
TEST(DotEnvTest, PythonDotenvReadsAsTheTablesSay) {
  std::string python = platform::environmentVariable("KESTREL_DOTENV_PYTHON");
  if (python.empty()) {
    GTEST_SKIP() << "KESTREL_DOTENV_PYTHON names no Python with python-dotenv (Debian's "
                    "python3-dotenv, which scripts/setup.sh installs)";
  }
  platform::TemporaryFolder folder;
  // The first letter of a file's name chooses the mode. Files starting with "w" are loaded with
  // variables replaced, to prove that written values survive it; the others are not, or the row
  // expecting ${HOME} as written would fail.
  folder.write("read.py",
               "import json, sys\n"
               "from dotenv import dotenv_values\n"
               "folder, names = sys.argv[1], sys.argv[2:]\n"
               "read = {name: dotenv_values(folder + '/' + name, interpolate=name[0] == 'w')\n"
               "        for name in names}\n"
               "json.dump(read, open(folder + '/read.json', 'w'))\n");
  struct File {
    std::string name;
    const char* caseName;
    SettingsMap values;
  };
  std::vector<File> files;
  // The neighbours' keys are chosen for byte order: "0" comes before the letters that start the
  // table's keys, and "~" after them.
  for (const Written& c : kWritten) {
    std::string error;
    // Lines before and after, so that no quote closes at the end of the file.
    SettingsMap settings{{"0_BEFORE", "1"}, {c.key, c.value}, {"~AFTER", "2"}};
    // The number is the count of files so far and runs on through the next loop, so each name is
    // unique.
    files.push_back({"w" + std::to_string(files.size()), c.name, settings});
    // A refused entry leaves an empty file, which then fails the comparison under its case name.
    folder.write(files.back().name, formatDotEnv(settings, &error).value_or(""));
  }
  for (const ReadCase& c : kRead) {
    files.push_back({"r" + std::to_string(files.size()), c.name, c.values});
    folder.write(files.back().name, c.text);
  }
  std::string command = "\"" + python + "\" \"" + folder.path("read.py") + "\" \"" +
                        folder.path() + "\"";
  for (const File& file : files) command += " " + file.name;
  // Stops here on failure, because the next step needs the read.json that the script writes last.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  boost::json::object read = boost::json::parse(folder.read("read.json")).as_object();
  for (const File& file : files) {
    SettingsMap python;
    // python-dotenv gives None for a key without "=", which arrives as a JSON null. Leaving it out
    // matches readDotEnv, which erases such a key.
    for (const auto& [key, value] : read.at(file.name).as_object()) {
      // A key without a value gives a bot nothing.
      if (value.is_string()) python[std::string(key)] = std::string(value.as_string());
    }
    EXPECT_EQ(python, file.values) << file.caseName;
  }
}

}  // namespace
