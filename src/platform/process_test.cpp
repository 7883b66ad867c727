// Processes taken over by their pid and start time.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "platform/startup_shortcut.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(AdoptedProcessTest, StartTimeTellsAProcessFromALaterOneWithItsPid) {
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
  EXPECT_FALSE(adoptProcess(pid, start + 1));
  EXPECT_FALSE(adoptProcess(pid, start - 1));
  std::shared_ptr<ChildProcess> adopted = adoptProcess(pid, start);
  ASSERT_TRUE(adopted);
  EXPECT_EQ(adopted->pid(), pid);
  EXPECT_EQ(adopted->startTime(), start);

  EXPECT_TRUE(adopted->mayEnd(&error)) << error;
  EXPECT_TRUE(adopted->terminate(&error)) << error;
  ChildProcess::Exit exit = adopted->wait();
#ifdef _WIN32
  EXPECT_EQ(exit.code, ChildProcess::kTerminatedCode);
#else
  // Only its parent learns how it ended.
  EXPECT_FALSE(exit.code);
#endif
  EXPECT_FALSE(exit.signal);
  // Ended, even before its parent has let go of it.
  EXPECT_FALSE(processStartTime(pid));
  EXPECT_FALSE(adoptProcess(pid, start));
  adopted->terminate();
  child.process->wait();
  EXPECT_FALSE(processStartTime(pid));
}

#ifndef _WIN32
// A thread's id opens /proc/<id> as a process's does, with a start time of
// its own: it must never pass for the process of a recorded run.
TEST(AdoptedProcessTest, AThreadIsNeverTakenForAProcess) {
  std::optional<uint64_t> start;
  int tid = 0;
  std::mutex mu;
  std::condition_variable looked, done;
  bool finished = false;
  std::thread thread([&] {
    std::unique_lock<std::mutex> lock(mu);
    tid = static_cast<int>(syscall(SYS_gettid));
    start = processStartTime(tid);
    looked.notify_all();
    done.wait(lock, [&] { return finished; });
  });
  {
    std::unique_lock<std::mutex> lock(mu);
    looked.wait(lock, [&] { return tid != 0; });
  }
  ASSERT_TRUE(start);
  EXPECT_FALSE(adoptProcess(tid, *start));
  // The process itself is taken.
  std::optional<uint64_t> own = processStartTime(getpid());
  ASSERT_TRUE(own);
  EXPECT_TRUE(adoptProcess(getpid(), *own));
  {
    std::lock_guard<std::mutex> lock(mu);
    finished = true;
  }
  done.notify_all();
  thread.join();
}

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
    EXPECT_TRUE(child.process->mayEnd(&error)) << error;
    EXPECT_TRUE(c.force ? child.process->terminate(&error) : child.process->askToEnd(&error))
        << error;
    ChildProcess::Exit exit = child.process->wait();
    EXPECT_EQ(exit.signal, c.signal);
    // Released: nothing more is sent, and nothing fails.
    EXPECT_TRUE(child.process->askToEnd(&error));
    EXPECT_TRUE(child.process->terminate(&error));
  }
}

// A process whose parent has ended, as a bot whose launcher was killed:
// the shell that started it exits at once and leaves it to the system.
TEST(AdoptedProcessTest, AnOrphanIsWaitedForAndTerminated) {
  struct Case {
    const char* name;
    const char* seconds;
    bool terminate;
  } cases[] = {{"ends by itself", "5", false}, {"terminated", "600", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartedChild shell;
    std::string error;
    ASSERT_TRUE(startChild("/bin/sh",
                           {"-c", std::string("sleep ") + c.seconds +
                                      " </dev/null >/dev/null 2>&1 & echo $!"},
                           "", {}, &shell, &error))
        << error;
    std::string output;
    char buffer[64];
    for (size_t n; (n = shell.standardOutput->read(buffer, sizeof buffer)) > 0;) {
      output.append(buffer, n);
    }
    shell.process->wait();
    int pid = std::stoi(output);
    std::optional<uint64_t> start = processStartTime(pid);
    ASSERT_TRUE(start);
    std::shared_ptr<ChildProcess> orphan = adoptProcess(pid, *start);
    ASSERT_TRUE(orphan);
    auto began = std::chrono::steady_clock::now();
    if (c.terminate) orphan->terminate();
    ChildProcess::Exit exit = orphan->wait();
    auto waited = std::chrono::steady_clock::now() - began;
    EXPECT_FALSE(exit.code);
    EXPECT_FALSE(exit.signal);
    EXPECT_FALSE(processStartTime(pid));
    if (c.terminate) {
      EXPECT_LT(waited, 30s);
    } else {
      EXPECT_GE(waited, 1s);
    }
  }
}
#endif

}  // namespace
}  // namespace platform
