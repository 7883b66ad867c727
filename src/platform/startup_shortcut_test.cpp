/*
 * Exercises making, checking, replacing and removing the logon shortcut against the user's real
 * Startup folder, and the refusal on systems without one. The fixture reads an existing shortcut
 * into memory before each test and writes it back, or deletes what the test made, afterwards.
 * Tests that change the shortcut share that one file, so they must not run at the same time as
 * each other. Two plain tests stand outside the fixture because they need no Startup folder.
 */
#include "platform/startup_shortcut.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>

#include "platform/system.h"
#include "platform/temporary_folder.h"

namespace platform {
namespace {

// Goes through char8_t so that the path is decoded as UTF-8; on Windows a plain char string would
// be read in the ANSI code page instead.
std::filesystem::path fromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// The same path as Windows reads it, written differently: other letter
// case, forward slashes.
std::string respelled(const std::string& path) {
  // "C:\Temp" becomes "c:/tEMP". The casts to unsigned char matter because UTF-8 bytes above 0x7F
  // can be negative as char, which islower and isupper do not accept.
  std::string other = path;
  for (char& c : other) {
    if (c == '\\') c = '/';
    else if (std::islower(static_cast<unsigned char>(c))) c = static_cast<char>(std::toupper(c));
    else if (std::isupper(static_cast<unsigned char>(c))) c = static_cast<char>(std::tolower(c));
  }
  return other;
}

// These tests make and remove the real shortcut, in the Startup folder of
// whoever runs them. A shortcut that was there before is put back, and one
// a failed test made is removed, so running them changes nothing.
class StartupShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!startupShortcutAvailable()) GTEST_SKIP() << "this system has no Startup folder";
    file_ = fromUtf8(startupShortcutFile());
    ASSERT_FALSE(file_.empty());
    // Read before any test body runs, and before the program path is asserted, so a failure there
    // still leaves TearDown with the contents to restore.
    std::ifstream in(file_, std::ios::binary);
    if (in) saved_ = std::string(std::istreambuf_iterator<char>(in), {});
    program_ = programPath();
    ASSERT_FALSE(program_.empty());
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after SetUp skipped or failed; an empty path then means there
    // is nothing to restore.
    if (file_.empty()) return;
    std::error_code ignored;
    if (saved_) {
      std::ofstream(file_, std::ios::binary) << *saved_;
    } else {
      std::filesystem::remove(file_, ignored);
    }
  }

  // The Startup folder's files that carry the shortcut's name, temporary
  // ones included: after a change only the shortcut itself may be left.
  std::set<std::string> shortcutFiles() const {
    // The stem is a prefix of both "Kestrel Launcher.lnk" and "Kestrel Launcher.lnk.tmp", so a
    // leftover from the save-then-rename step shows up as an extra name. A folder that cannot be
    // listed gives an empty set.
    std::set<std::string> names;
    std::string stem = file_.stem().string();
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(file_.parent_path(), ignored)) {
      std::string name = entry.path().filename().string();
      if (name.compare(0, stem.size(), stem) == 0) names.insert(name);
    }
    return names;
  }

  std::filesystem::path file_;
  // Holds no value when there was no shortcut to read, which differs from an empty file: the first
  // leads to removal, the second to a rewrite.
  std::optional<std::string> saved_;
  std::string program_;
};

TEST_F(StartupShortcutTest, PointsAtItsProgramAndFolderOnly) {
  TemporaryFolder folder, elsewhere;
  std::string error;
  ASSERT_TRUE(setStartupShortcut(true, program_, folder.path(), &error)) << error;
  EXPECT_EQ(shortcutFiles(), std::set<std::string>{file_.filename().string()});

  struct Case {
    const char* name;
    std::string program, folder;
    bool expected;
  };
  // Matching compares normalised paths, not files: "sub\..\" folds back to the folder by text
  // alone, and the other copy of the program need not exist to be told apart.
  const Case cases[] = {
      {"as made", program_, folder.path(), true},
      {"in other case, with forward slashes", respelled(program_), respelled(folder.path()),
       true},
      {"folder through a subfolder's ..", program_, folder.path("sub") + "\\..\\", true},
      {"another copy of the program", folder.path("kestrel-launcher.exe"), folder.path(), false},
      {"another start-in folder", program_, elsewhere.path(), false},
      {"a folder inside the start-in folder", program_, folder.path("sub"), false},
      {"nothing", "", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(startupShortcutPointsAt(c.program, c.folder), c.expected)
        << c.name << ": " << c.program << " in " << c.folder;
  }
}

TEST_F(StartupShortcutTest, ReplacesAndRemoves) {
  TemporaryFolder first, second;
  std::string error;
  ASSERT_TRUE(setStartupShortcut(true, program_, first.path(), &error)) << error;
  ASSERT_TRUE(setStartupShortcut(true, program_, second.path(), &error)) << error;
  EXPECT_TRUE(startupShortcutPointsAt(program_, second.path()));
  EXPECT_FALSE(startupShortcutPointsAt(program_, first.path()));
  EXPECT_EQ(shortcutFiles(), std::set<std::string>{file_.filename().string()});

  // Removal ignores the program and folder. The repeat below finds no file, which counts as
  // success.
  ASSERT_TRUE(setStartupShortcut(false, program_, second.path(), &error)) << error;
  EXPECT_FALSE(startupShortcutPointsAt(program_, second.path()));
  EXPECT_EQ(shortcutFiles(), std::set<std::string>{});
  EXPECT_TRUE(setStartupShortcut(false, program_, second.path(), &error)) << error;
}

TEST(StartupShortcutProgramPathTest, NamesThisTestProgram) {
  std::string path = programPath();
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(fromUtf8(path).is_absolute()) << path;
  EXPECT_EQ(fileStatus(path), FileStatus::kExists) << path;
  // The stem drops ".exe", so one expectation serves Windows and Linux; renaming the test binary
  // means changing it here.
  EXPECT_EQ(fromUtf8(path).stem().string(), "kestrel_unit_tests") << path;
}

TEST(StartupShortcutUnavailableTest, RefusesToMakeOneAndHasNoneToRemove) {
  if (startupShortcutAvailable()) GTEST_SKIP() << "this system has a Startup folder";
  std::string folder = currentDirectory();
  std::string error;
  EXPECT_FALSE(setStartupShortcut(true, programPath(), folder, &error));
  EXPECT_NE(error.find("only available on Windows"), std::string::npos) << error;
  EXPECT_FALSE(startupShortcutPointsAt(programPath(), folder));
  EXPECT_EQ(startupShortcutFile(), "");
  EXPECT_TRUE(setStartupShortcut(false, programPath(), folder, &error));
}

}  // namespace
}  // namespace platform
