#include "core/activity_log.h"

#include "core/time_format.h"
#include "platform/system.h"

SubscriberQueue::SubscriberQueue(std::function<void()> wake)
    : wake_(std::move(wake)) {}

void SubscriberQueue::offer(const std::vector<LogLine>& lines) {
  bool wasEmpty;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (lines_.size() >= kCapacity) return;
    wasEmpty = lines_.empty();
    for (const LogLine& line : lines) {
      if (lines_.size() >= kCapacity) break;
      lines_.push_back(line);
    }
  }
  // Only the first line after a drain wakes the stream; it takes the rest
  // along in the same write.
  if (wasEmpty && !lines.empty()) wake_();
}

std::vector<LogLine> SubscriberQueue::takeAll() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<LogLine> lines(lines_.begin(), lines_.end());
  lines_.clear();
  return lines;
}

ActivityLog::ActivityLog(std::function<int64_t()> clock)
    : clock_(std::move(clock)) {}

// Forming the time of day costs a time-zone lookup; bots print far more
// lines per second than that is worth, so the last one is kept. Not per
// thread: thread-local strings in short-lived threads crashed the Windows
// build under wine.
std::string ActivityLog::timeOfDayNow() {
  int64_t second = clock_();
  std::lock_guard<std::mutex> lock(timeMu);
  if (second != cachedSecond) {
    cachedTimeOfDay = timeOfDay(platform::localTime(second));
    cachedSecond = second;
  }
  return cachedTimeOfDay;
}

LogLine ActivityLog::formLine(std::string_view source, std::string_view text) {
  const std::string time = timeOfDayNow();
  std::string formed;
  formed.reserve(time.size() + source.size() + text.size() + 6);
  formed.append("[").append(time).append("] [").append(source).append("] ");
  formed.append(text);
  return std::make_shared<const std::string>(std::move(formed));
}

void ActivityLog::add(std::string_view source, std::string_view text) {
  addLines({formLine(source, text)});
}

void ActivityLog::addLines(const std::vector<LogLine>& lines) {
  {
    std::lock_guard<std::mutex> lock(logMu);
    for (const LogLine& line : lines) {
      logBuffer.push_back(line);
      if (logBuffer.size() > kBufferLines) logBuffer.pop_front();
    }
  }
  std::lock_guard<std::mutex> lock(subscribersMu);
  for (const auto& queue : subscribers) queue->offer(lines);
}

std::vector<LogLine> ActivityLog::backlog() {
  std::lock_guard<std::mutex> lock(logMu);
  return {logBuffer.begin(), logBuffer.end()};
}

std::shared_ptr<SubscriberQueue> ActivityLog::subscribe(
    std::function<void()> wake) {
  auto queue = std::make_shared<SubscriberQueue>(std::move(wake));
  std::lock_guard<std::mutex> lock(subscribersMu);
  subscribers.push_back(queue);
  return queue;
}

void ActivityLog::unsubscribe(const std::shared_ptr<SubscriberQueue>& queue) {
  std::lock_guard<std::mutex> lock(subscribersMu);
  for (auto it = subscribers.begin(); it != subscribers.end(); ++it) {
    if (*it == queue) {
      subscribers.erase(it);
      return;
    }
  }
}

ActivityLog& activityLog() {
  static ActivityLog log(platform::secondsNow);
  return log;
}
