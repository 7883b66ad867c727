// Restarts of a bot that ends at once, for a span of simulated time: the
// launcher's own bots, started through a real interpreter, with the
// scheduler's clock moved straight to each planned restart. Prints
//
//   starts N
//   rss_kib FIRST LAST
//   threads FIRST LAST
//
// with the resident memory and the thread count after the first run ended
// and after the last, so that the caller can tell growth from noise.
//
// Usage: restart_simulation PYTHON FOLDER SECONDS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bots/bot_process.h"
#include "platform/system.h"

namespace {

long statusField(const char* name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name, 0) == 0) return std::atol(line.c_str() + std::string(name).size());
  }
  return -1;
}

// Waits, in real time, for the run that is going to end and plan its
// restart; false when none was planned within ten seconds.
bool awaitPlan(ManualScheduler& scheduler, Scheduler::Clock::time_point* due) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!scheduler.nextDue(due)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The watcher's thread returns right after planning.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: restart_simulation PYTHON FOLDER SECONDS\n");
    return 2;
  }
  std::string folder = argv[2];
  std::ofstream(std::filesystem::path(folder) / "kestrel.py") << "import sys\nsys.exit(1)\n";
  ActivityLog log(platform::secondsNow);
  ManualScheduler scheduler;
  ScaledClock clock;
  Bots bots(kBotTable, folder, argv[1], log, scheduler, clock);
  BotProcess& kestrel = bots.all()[0];
  bots.setAutoRestart(kestrel, true);
  auto end = scheduler.now() + std::chrono::seconds(std::atol(argv[3]));
  if (bots.startBot(kestrel) != "Kestrel started") return 1;
  long firstRss = -1, firstThreads = -1;
  Scheduler::Clock::time_point due;
  while (awaitPlan(scheduler, &due) && due <= end) {
    if (firstRss < 0) {
      firstRss = statusField("VmRSS:");
      firstThreads = statusField("Threads:");
    }
    scheduler.advance(due - scheduler.now());
  }
  std::printf("starts %lld\n", static_cast<long long>(kestrel.report().restarts + 1));
  std::printf("rss_kib %ld %ld\n", firstRss, statusField("VmRSS:"));
  std::printf("threads %ld %ld\n", firstThreads, statusField("Threads:"));
  return 0;
}
