// The usage history: each bot's samples and events of the last seven days
// of minutes, in memory. Its lock is a leaf, taken under a bot's mu by
// events as they happen; callers may come from any thread.
//
// The bound is kept by time and by count: what is older than kKeptMinutes
// minutes before the newest entry goes, and never more than kKeptMinutes
// samples and kKeptEvents events are kept per bot (a bot crashing in a loop
// makes an event or two a minute, which the day's file keeps all of).
#ifndef KESTREL_USAGE_USAGE_HISTORY_H_
#define KESTREL_USAGE_USAGE_HISTORY_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "usage/usage_records.h"

class UsageHistory {
 public:
  static constexpr int64_t kKeptMinutes = 7 * 24 * 60;
  static constexpr size_t kKeptEvents = 1000;

  // The history of the bots `bots` (their selectors), whose minutes last
  // `minute`.
  UsageHistory(const std::vector<std::string>& bots, std::chrono::seconds minute);
  UsageHistory(const UsageHistory&) = delete;
  UsageHistory& operator=(const UsageHistory&) = delete;

  std::chrono::seconds minute() const { return minute_; }
  // The seconds a history reaches back.
  int64_t keptSeconds() const { return kKeptMinutes * minute_.count(); }
  // The bots' selectors, as given.
  const std::vector<std::string>& bots() const { return bots_; }

  // Adds the sample of the minute that ends at sample.t. Returns false, and
  // keeps nothing, for a bot it does not know or a sample that is not
  // newer than the last one: the clock was set back.
  bool addSample(const std::string& bot, const UsageSample& sample) EXCLUDES(mu_);
  bool addEvent(const std::string& bot, UsageEvent event) EXCLUDES(mu_);

  // Adds what an earlier launcher recorded, one file after another, oldest
  // first, before anything new is added: a sample when it is newer than
  // the last one, as addSample takes them, an event in the order of its
  // time; then keeps the bounds as of `now`.
  void restore(const std::string& bot, const std::vector<UsageSample>& samples,
               std::vector<UsageEvent> events, int64_t now) EXCLUDES(mu_);

  struct Span {
    std::vector<UsageSample> samples;  // oldest first
    std::vector<UsageEvent> events;    // oldest first
  };
  // What is kept of `bot` that is newer than `after`.
  Span since(const std::string& bot, int64_t after) const EXCLUDES(mu_);

 private:
  struct Series {
    std::deque<UsageSample> samples;
    std::deque<UsageEvent> events;
  };
  // Drops what falls out of the bounds as of `now`.
  void trim(Series& series, int64_t now) const;

  const std::vector<std::string> bots_;
  const std::chrono::seconds minute_;
  mutable platform::Mutex mu_;  // a leaf
  std::map<std::string, Series> series_ GUARDED_BY(mu_);
};

#endif  // KESTREL_USAGE_USAGE_HISTORY_H_
