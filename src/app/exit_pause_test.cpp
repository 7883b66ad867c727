#include "app/exit_pause.h"

#include <gtest/gtest.h>

#include <iterator>
#include <sstream>
#include <string>

namespace {

TEST(ExitPauseTest, WaitsOnlyInAWindowOfItsOwnThatTakesTyping) {
  struct Case {
    int consoleProcesses;
    bool inputIsConsole;
    bool pause;
  } cases[] = {
      {1, true, true},    // started from Explorer
      {1, false, false},  // a window of its own, but input comes from elsewhere
      {0, false, false},  // no console: pipes or files, and always on POSIX
      {0, true, false},
      {2, true, false},   // in a command prompt's window
      {3, true, false},   // under a script run in a command prompt
      {2, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pauseBeforeExit(c.consoleProcesses, c.inputIsConsole), c.pause)
        << c.consoleProcesses << " processes, input is console: " << c.inputIsConsole;
  }
}

TEST(ExitPauseTest, AsksOnceAndReadsOneLineOrToTheEnd) {
  struct Case {
    const char* input;
    const char* left;
  } cases[] = {
      {"\n", ""},
      {"\r\n", ""},
      {"anything typed\nthe next line\n", "the next line\n"},
      {"", ""},  // input at its end counts as Enter
      {"no line feed", ""},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out;
    waitForEnter(in, out);
    EXPECT_EQ(out.str(), "Tekan Enter untuk menutup jendela ini.\n") << c.input;
    std::string rest(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(rest, c.left) << c.input;
  }
}

}  // namespace
