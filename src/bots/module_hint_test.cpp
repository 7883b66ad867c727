/*
 * Checks the three steps of the hint apart and together: taking the name out of an output line,
 * judging whether it is a module path, and building the command. Each test walks a table or list
 * and prints the failing input. The last one feeds names straight to moduleHint, hostile ones
 * included, as missingModuleIn could return them.
 */
#include "bots/module_hint.h"

#include <gtest/gtest.h>

namespace {

// The error text may stand anywhere in the line and text may follow the closing quote. A name
// without quotes, or with only the opening one, gives nothing.
TEST(ModuleHintTest, FindsTheModuleAsPythonNamesIt) {
  struct Case {
    const char* line;
    std::optional<std::string> module;
  } cases[] = {
      {"ModuleNotFoundError: No module named 'telethon'", "telethon"},
      {"    ModuleNotFoundError: No module named 'telegram.ext'", "telegram.ext"},
      {"[12:00] ModuleNotFoundError: No module named \"it's\"", "it's"},
      {"ModuleNotFoundError: No module named 'a b' & more", "a b"},
      {"ImportError: No module named 'x'", std::nullopt},
      {"ModuleNotFoundError: No module named telethon", std::nullopt},
      {"ModuleNotFoundError: No module named 'unclosed", std::nullopt},
      {"print('ModuleNotFoundError')", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(missingModuleIn(c.line), c.module) << c.line;
}

TEST(ModuleHintTest, OnlyDottedIdentifiersAreModulePaths) {
  for (const char* good : {"telethon", "MetaTrader5", "_x", "telegram.ext", "a.b.c", "cv2"}) {
    EXPECT_TRUE(isModulePath(good)) << good;
  }
  // Besides misplaced dots and digits, these hold characters that a command line could act on,
  // such as quotes, "&", ";" and "$", and letters outside ASCII.
  for (const char* bad : {"", "2fa", "a..b", ".a", "a.", "a b", "x&calc", "x'y", "x\"y", "a-b",
                          "\xC3\xA9t\xC3\xA9", "a;rm", "$(id)", "a\nb"}) {
    EXPECT_FALSE(isModulePath(bad)) << bad;
  }
}

TEST(ModuleHintTest, TheCommandInstallsWhatIsMissing) {
  // The interpreter comes already quoted, and the hint must carry it unchanged in front of the
  // arguments.
  const std::string python = "\"C:\\Bots\\.venv\\Scripts\\python.exe\"";
  struct Case {
    const char* module;
    bool requirements;
    const char* named;    // the module the line names, or nullptr
    const char* command;  // what follows "python"
  } cases[] = {
      {"telethon", false, "telethon", " -m pip install telethon"},
      {"MetaTrader5", false, "MetaTrader5", " -m pip install MetaTrader5"},
      {"dotenv", false, "dotenv", " -m pip install python-dotenv"},
      {"telegram.ext", false, "telegram", " -m pip install python-telegram-bot"},
      {"yaml", false, "yaml", " -m pip install PyYAML"},
      {"PIL.Image", false, "PIL", " -m pip install Pillow"},
      {"cv2", false, "cv2", " -m pip install opencv-python"},
      {"sklearn", false, "sklearn", " -m pip install scikit-learn"},
      {"bs4", false, "bs4", " -m pip install beautifulsoup4"},
      {"telethon", true, "telethon", " -m pip install -r requirements.txt"},
      {"x\" & calc & \"", true, nullptr, " -m pip install -r requirements.txt"},
      {"it's", false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    std::string hint = moduleHint(c.module, python, c.requirements);
    // Searching backwards from position 0 can match only there, so this tests for a prefix.
    EXPECT_EQ(hint.rfind("\xF0\x9F\x92\xA1 ", 0), 0u) << hint;
    if (c.named) {
      // The quotes on both sides make the match exact: for "telegram.ext" the hint must name
      // 'telegram', not the longer path.
      EXPECT_NE(hint.find(std::string("'") + c.named + "'"), std::string::npos) << hint;
    } else {
      // Text from the bot's output never reaches the command.
      EXPECT_EQ(hint.find(c.module), std::string::npos) << hint;
    }
    if (c.command) {
      std::string command = python + c.command;
      // Has to stop the test when it fails: the subtraction below would wrap around and substr
      // would throw.
      ASSERT_GE(hint.size(), command.size()) << hint;
      EXPECT_EQ(hint.substr(hint.size() - command.size()), command) << hint;
    } else {
      // With neither a usable name nor a requirements.txt there is nothing to install, so no
      // command may be offered.
      EXPECT_EQ(hint.find("pip"), std::string::npos) << hint;
    }
  }
}

}  // namespace
