// Child processes: their start times, groups, and what is sent to them.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

#include "platform/startup_shortcut.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(ProcessStartTimeTest, AProcessHasItsStartTimeUntilItHasEnded) {
  // A copy of this test program that repeats no test for ever: its output,
  // which nobody reads, soon fills and it waits there.
  StartedChild child;
  std::string error;
  ASSERT_TRUE(startChild(programPath(), {"--gtest_filter=-*", "--gtest_repeat=-1"}, "", {},
                         &child, &error))
      << error;
  int pid = child.process->pid();
  uint64_t start = child.process->startTime();
  EXPECT_NE(start, 0u);
  EXPECT_EQ(processStartTime(pid), start);
  EXPECT_TRUE(child.process->terminate(&error)) << error;
  child.process->wait();
  EXPECT_FALSE(processStartTime(pid));
}

#ifndef _WIN32
// Each child leads a process group of its own, which what asks it to end,
// and what ends it by force, is sent to.
TEST(ChildProcessTest, AChildIsAskedAndForcedInAGroupOfItsOwn) {
  struct Case {
    const char* name;
    bool force;
    int signal;
  } cases[] = {{"asked", false, SIGINT}, {"forced", true, SIGKILL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartedChild child;
    std::string error;
    ASSERT_TRUE(startChild("/bin/sleep", {"60"}, "", {}, &child, &error)) << error;
    int pid = child.process->pid();
    EXPECT_EQ(getpgid(pid), pid);
    EXPECT_NE(getpgid(pid), getpgrp());
    EXPECT_TRUE(c.force ? child.process->terminate(&error) : child.process->askToEnd(&error))
        << error;
    ChildProcess::Exit exit = child.process->wait();
    EXPECT_EQ(exit.signal, c.signal);
    // Released: nothing more is sent, and nothing fails.
    EXPECT_TRUE(child.process->askToEnd(&error));
    EXPECT_TRUE(child.process->terminate(&error));
  }
}

#endif

}  // namespace
}  // namespace platform
