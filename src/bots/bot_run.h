// One run of a bot, as the threads that serve it share it. For the bots'
// own code only.
#ifndef KESTREL_BOTS_BOT_RUN_H_
#define KESTREL_BOTS_BOT_RUN_H_

#include <chrono>
#include <cstdint>
#include <set>
#include <string>

#include "core/scheduler.h"
#include "platform/mutex.h"

// What the three threads of one run wait for. They exist before the bot is
// declared started, so that a system out of threads fails the start instead
// of ending the launcher, but they touch nothing until the start is decided:
// the STARTED line comes before every line of the run. The end line waits
// for the pumps, so that it follows the bot's last lines. A run taken over
// from an earlier launcher has a watcher and no pumps.
class BotRun {
 public:
  BotRun(uint64_t number, int pumps) : number(number), pumpsRunning_(pumps) {}

  // Which of its bot's runs this is.
  const uint64_t number;

  // Blocks until the start is decided; true when it went ahead.
  bool awaitStart() EXCLUDES(mu_) {
    platform::MutexLock lock(mu_);
    while (start_ == Start::kPending) changed_.wait(mu_);
    return start_ == Start::kGo;
  }

  // `at`: when a run that goes ahead started.
  void decideStart(bool go, Scheduler::Clock::time_point at = {}) EXCLUDES(mu_) {
    platform::MutexLock lock(mu_);
    start_ = go ? Start::kGo : Start::kAbandoned;
    startedAt_ = at;
    changed_.notifyAll();
  }

  Scheduler::Clock::time_point startedAt() EXCLUDES(mu_) {
    platform::MutexLock lock(mu_);
    return startedAt_;
  }

  void pumpEnded() EXCLUDES(mu_) {
    platform::MutexLock lock(mu_);
    --pumpsRunning_;
    changed_.notifyAll();
  }

  // Whether a missing module `key` is mentioned for the first time in this
  // run. A bot that names a great many stops getting hints, so that its
  // output cannot make the launcher's memory grow.
  bool firstMention(const std::string& key) EXCLUDES(mu_) {
    platform::MutexLock lock(mu_);
    if (mentioned_.size() >= kMaxMentions) return false;
    return mentioned_.insert(key).second;
  }

  // A grandchild that inherited the pipes may keep them open for ever, so
  // the wait has a bound.
  void awaitPumps(Clock& clock, std::chrono::milliseconds bound) EXCLUDES(mu_) {
    auto deadline = clock.now() + bound;
    platform::MutexLock lock(mu_);
    while (pumpsRunning_ > 0 && clock.now() < deadline) {
      clock.waitUntil(changed_, mu_, deadline);
    }
  }

 private:
  enum class Start { kPending, kGo, kAbandoned };
  platform::Mutex mu_;
  platform::CondVar changed_;
  Start start_ GUARDED_BY(mu_) = Start::kPending;
  Scheduler::Clock::time_point startedAt_ GUARDED_BY(mu_);
  int pumpsRunning_ GUARDED_BY(mu_);
  static constexpr size_t kMaxMentions = 20;
  std::set<std::string> mentioned_ GUARDED_BY(mu_);
};

#endif  // KESTREL_BOTS_BOT_RUN_H_
