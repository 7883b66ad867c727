#include "bots/usage_sampler.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(UsageSamplerTest, MeasuresAtMostOnceASecondAndCountsCpuSinceTheLastMeasure) {
  struct Step {
    int pid;
    std::chrono::milliseconds at;       // since the run's start
    uint64_t cpuMs;                     // the tree's CPU time then
    bool measured;                      // whether a new measure is taken
    double percent;                     // what the reply shows
  } steps[] = {
      {7, 2000ms, 1000, true, 50},      // first sample: since the run's start
      {7, 2500ms, 1400, false, 50},     // within a second: the last one
      {7, 3000ms, 2000, true, 100},     // a core busy for the whole second
      {7, 5000ms, 2000, true, 0},       // asleep
      {7, 6000ms, 1500, true, 0},       // a child ended: never negative
      {8, 6100ms, 50, true, 50},        // a new run counts from its own start
  };
  uint64_t cpuMs = 0;
  int measures = 0;
  UsageSampler sampler([&](int, platform::ProcessTreeUsage* usage) {
    ++measures;
    usage->cpuNanoseconds = cpuMs * 1000000;
    usage->residentBytes = 4096 * measures;
    usage->processes = 1;
    return true;
  });
  UsageSampler::Clock::time_point start{};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at.count());
    cpuMs = step.cpuMs;
    int before = measures;
    auto runStart = step.pid == 8 ? start + 6000ms : start;
    std::optional<BotUsage> usage = sampler.usage("kestrel", step.pid, runStart, start + step.at);
    ASSERT_TRUE(usage);
    EXPECT_EQ(measures - before, step.measured ? 1 : 0);
    EXPECT_DOUBLE_EQ(usage->cpuPercent, step.percent);
    EXPECT_EQ(usage->memoryBytes, 4096u * measures);
  }
}

TEST(UsageSamplerTest, AProcessThatIsGoneHasNoUsage) {
  bool alive = true;
  UsageSampler sampler([&](int, platform::ProcessTreeUsage* usage) {
    usage->residentBytes = 1;
    return alive;
  });
  UsageSampler::Clock::time_point start{};
  EXPECT_TRUE(sampler.usage("osprey", 3, start, start + 1s));
  alive = false;
  EXPECT_FALSE(sampler.usage("osprey", 3, start, start + 3s));
  // Bots are sampled apart.
  alive = true;
  EXPECT_TRUE(sampler.usage("kestrel", 4, start, start + 3s));
}

}  // namespace
