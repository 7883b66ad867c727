#include "platform/process_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/startup_shortcut.h"
#include "platform/temporary_folder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace platform {
namespace {

using namespace std::chrono_literals;

int thisProcess() {
#ifdef _WIN32
  return static_cast<int>(GetCurrentProcessId());
#else
  return static_cast<int>(getpid());
#endif
}

bool eventually(const std::function<bool()>& condition) {
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
    if (condition()) return true;
  }
  return condition();
}

// A child that is ended and waited for however its test goes.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& arguments)
      : started_(startChild(program, arguments, "", {}, &child_, &error_)) {}
  ~Child() {
    if (!started_) return;
    child_.process->terminate();
    child_.process->wait();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return started_; }
  const std::string& error() const { return error_; }
  int pid() const { return child_.process->pid(); }

  // Blocks until the child has closed its output, as it does when it ends.
  void readToTheEnd() {
    char buffer[4096];
    while (child_.standardOutput->read(buffer, sizeof buffer) > 0) {
    }
  }

 private:
  StartedChild child_;
  std::string error_;
  bool started_;
};

// A copy of this test program that runs no test and so ends at once.
std::vector<std::string> runNothing() { return {"--gtest_filter=-*"}; }

// A copy that repeats no test for ever. Its output pipe, which nobody
// reads, soon fills and it waits there: a child that stays, with no other
// program needed on any system.
std::vector<std::string> stayRunning() { return {"--gtest_filter=-*", "--gtest_repeat=-1"}; }

TEST(ProcessTreeTest, CountsChildrenOnlyWhileTheyRun) {
  ProcessTreeUsage alone;
  ASSERT_TRUE(measureProcessTree(thisProcess(), &alone));
  EXPECT_GE(alone.processes, 1);
  EXPECT_GT(alone.residentBytes, 0u);
  // A child in the middle of starting or ending may be seen either way for
  // a moment, on a loaded machine most of all: the counts must settle.
  ProcessTreeUsage now;
  auto settlesAt = [&](int processes) {
    return eventually([&] {
      return measureProcessTree(thisProcess(), &now) && now.processes == processes;
    });
  };
  {
    Child first(programPath(), stayRunning()), second(programPath(), stayRunning());
    ASSERT_TRUE(first.started()) << first.error();
    ASSERT_TRUE(second.started()) << second.error();
    EXPECT_TRUE(settlesAt(alone.processes + 2)) << now.processes << " processes";
    // A child that has only just started may have no resident page counted
    // yet (Linux folds its per-CPU page counts in later): memory settles too.
    EXPECT_TRUE(eventually([&] {
      return measureProcessTree(thisProcess(), &now) && now.residentBytes > alone.residentBytes;
    })) << now.residentBytes << " bytes, " << alone.residentBytes << " alone";

    // Alone in its tree once settled: under wine a child that has only just
    // started is at times seen with a second process for a moment.
    ProcessTreeUsage child;
    EXPECT_TRUE(eventually([&] {
      return measureProcessTree(first.pid(), &child) && child.residentBytes > 0 &&
             child.processes == 1;
    })) << child.processes << " processes, " << child.residentBytes << " bytes";
  }
  EXPECT_TRUE(settlesAt(alone.processes)) << now.processes << " processes";
}

#ifndef _WIN32
// Grandchildren count as much as children. The processes a command makes:
// the shell, each "( ... )" a shell of its own, each sleep, each "$0": a
// shell whose name, as a program may name itself, reads like the fields
// that follow a name.
TEST(ProcessTreeTest, CountsEveryGeneration) {
  TemporaryFolder folder;
  std::string oddShell = folder.path("sh) R 1 (");
  std::filesystem::create_symlink("/bin/sh", oddShell);
  struct Case {
    const char* command;
    int processes;
  };
  const Case cases[] = {
      {"sleep 10 & sleep 10 & wait", 3},
      {"(sleep 10 & sleep 10 & wait) & sleep 10 & wait", 5},
      {"( (sleep 10 & wait) & wait) & wait", 4},
      {"\"$0\" -c 'sleep 10 & wait' & wait", 3},
  };
  for (const Case& c : cases) {
    Child shell("/bin/sh", {"-c", c.command, oddShell});
    ASSERT_TRUE(shell.started()) << shell.error();
    ProcessTreeUsage usage;
    EXPECT_TRUE(eventually([&] {
      return measureProcessTree(shell.pid(), &usage) && usage.processes == c.processes &&
             usage.residentBytes > 0;
    })) << c.command << ": " << usage.processes << " processes, " << usage.residentBytes
        << " bytes";
  }
}
#endif

TEST(ProcessTreeTest, NotRunning) {
  Child ended(programPath(), runNothing());
  ASSERT_TRUE(ended.started()) << ended.error();
  ended.readToTheEnd();
  struct Case {
    const char* name;
    int pid;
  };
  const Case cases[] = {
      {"a negative pid", -1},
      {"a pid beyond any system's", 0x7FFFFFFC},
      // Still held by its parent, which has not waited for it yet.
      {"a child that has ended", ended.pid()},
  };
  for (const Case& c : cases) {
    ProcessTreeUsage usage;
    EXPECT_TRUE(eventually([&] { return !measureProcessTree(c.pid, &usage); })) << c.name;
  }
}

// ThreadSanitizer keeps a shadow page for each page a program writes to;
// AddressSanitizer's shadow is an eighth of the memory it watches.
#if defined(__SANITIZE_THREAD__)
constexpr uint64_t kTouchedCopies = 2;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr uint64_t kTouchedCopies = 2;
#else
constexpr uint64_t kTouchedCopies = 1;
#endif
#else
constexpr uint64_t kTouchedCopies = 1;
#endif

TEST(ProcessTreeTest, MemoryGrowsWithPagesThisProcessTouches) {
  constexpr uint64_t kSize = 100 << 20;
  ProcessTreeUsage before, after;
  ASSERT_TRUE(measureProcessTree(thisProcess(), &before));
  std::unique_ptr<char[]> block(new char[kSize]);
  // Written through volatile so that the stores, and the pages, stay.
  volatile char* bytes = block.get();
  for (size_t i = 0; i < kSize; i += 4096) bytes[i] = static_cast<char>(i >> 12);
  ASSERT_TRUE(measureProcessTree(thisProcess(), &after));
  ASSERT_GE(after.residentBytes, before.residentBytes);
  uint64_t grown = after.residentBytes - before.residentBytes;
  EXPECT_GE(grown, kSize * kTouchedCopies * 8 / 10);
  EXPECT_LE(grown, kSize * kTouchedCopies * 13 / 10);
  EXPECT_EQ(bytes[kSize - 4096], static_cast<char>((kSize - 4096) >> 12));
}

TEST(ProcessTreeTest, CpuTimeGrowsWithABusyLoop) {
  ProcessTreeUsage before, after;
  ASSERT_TRUE(measureProcessTree(thisProcess(), &before));
  auto start = std::chrono::steady_clock::now();
  volatile uint64_t spins = 0;
  while (std::chrono::steady_clock::now() - start < 400ms) spins = spins + 1;
  ASSERT_TRUE(measureProcessTree(thisProcess(), &after));
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count();
  ASSERT_GE(after.cpuNanoseconds, before.cpuNanoseconds);
  uint64_t used = after.cpuNanoseconds - before.cpuNanoseconds;
  // The loop shares the cores with whatever else runs; a quarter of its time
  // on one is the least it gets. The process, other threads of the test
  // program and of wine included, cannot use more than every core for that
  // time, give or take the clock's tick.
  EXPECT_GE(used, static_cast<uint64_t>(elapsed) / 4);
  uint64_t cores = std::max(1u, std::thread::hardware_concurrency());
  EXPECT_LE(used, static_cast<uint64_t>(elapsed) * cores + 100'000'000u);
  EXPECT_GT(spins, 0u);
}

}  // namespace
}  // namespace platform
