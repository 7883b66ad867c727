/*
 * Keeps a series of samples and one of events per bot, with one lock over them all. Adding appends
 * at the back and then trims the front, restoring merges older records in, and since() copies out
 * the newer part, so callers never hold references into the deques. Samples stay strictly
 * increasing in time, which the search in since() depends on; events may be out of order.
 */
#include "usage/usage_history.h"

#include <algorithm>

UsageHistory::UsageHistory(const std::vector<std::string>& bots, std::chrono::seconds minute)
    : bots_(bots), minute_(minute) {
  platform::MutexLock lock(mu_);
  // The set of bots is fixed here; the other methods look a name up and never create a series.
  for (const std::string& bot : bots) series_[bot];
}

// Called with mu_ held. It drops from the front until an entry is within bounds, so an old event
// behind a newer one stays until it reaches the front. An entry exactly keptSeconds() old goes.
void UsageHistory::trim(Series& series, int64_t now) const {
  int64_t oldest = now - keptSeconds();
  while (!series.samples.empty() && (series.samples.front().t <= oldest ||
                                     series.samples.size() > static_cast<size_t>(kKeptMinutes))) {
    series.samples.pop_front();
  }
  while (!series.events.empty() &&
         (series.events.front().t <= oldest || series.events.size() > kKeptEvents)) {
    series.events.pop_front();
  }
}

bool UsageHistory::addSample(const std::string& bot, const UsageSample& sample) {
  platform::MutexLock lock(mu_);
  auto found = series_.find(bot);
  if (found == series_.end()) return false;
  Series& series = found->second;
  if (!series.samples.empty() && sample.t <= series.samples.back().t) return false;
  series.samples.push_back(sample);
  trim(series, sample.t);
  return true;
}

bool UsageHistory::addEvent(const std::string& bot, UsageEvent event) {
  platform::MutexLock lock(mu_);
  auto found = series_.find(bot);
  if (found == series_.end()) return false;
  // Read before the move below, since trim needs the time afterwards.
  int64_t t = event.t;
  found->second.events.push_back(std::move(event));
  trim(found->second, t);
  return true;
}

void UsageHistory::restore(const std::string& bot, const std::vector<UsageSample>& samples,
                           std::vector<UsageEvent> events, int64_t now) {
  platform::MutexLock lock(mu_);
  auto found = series_.find(bot);
  if (found == series_.end()) return;
  Series& series = found->second;
  for (const UsageSample& sample : samples) {
    if (series.samples.empty() || sample.t > series.samples.back().t) {
      series.samples.push_back(sample);
    }
  }
  // Two threads write events and samples as they happen, so a file may
  // hold an event a moment out of its order.
  for (UsageEvent& event : events) {
    // upper_bound places an event after those of the same time, so equal times keep the order they
    // were read in.
    auto at = std::upper_bound(series.events.begin(), series.events.end(), event.t,
                               [](int64_t t, const UsageEvent& kept) { return t < kept.t; });
    series.events.insert(at, std::move(event));
  }
  trim(series, now);
}

UsageHistory::Span UsageHistory::since(const std::string& bot, int64_t after) const {
  Span span;
  platform::MutexLock lock(mu_);
  auto found = series_.find(bot);
  if (found == series_.end()) return span;
  const Series& series = found->second;
  auto first = std::upper_bound(series.samples.begin(), series.samples.end(), after,
                                [](int64_t t, const UsageSample& sample) { return t < sample.t; });
  span.samples.assign(first, series.samples.end());
  // Events are kept as they came, in order unless the clock was set back.
  for (const UsageEvent& event : series.events) {
    if (event.t > after) span.events.push_back(event);
  }
  return span;
}
