#include "core/activity_log.h"

#include "core/time_format.h"
#include "platform/system.h"

SubscriberQueue::SubscriberQueue(std::function<void()> wake, uint64_t firstLine)
    : wake_(std::move(wake)), firstLine_(firstLine) {}

void SubscriberQueue::offer(const std::vector<LogLine>& lines, uint64_t number) {
  // Lines added while this queue subscribed may be in its backlog already.
  size_t skip = number >= firstLine_ ? 0 : static_cast<size_t>(firstLine_ - number);
  if (skip >= lines.size()) return;
  bool wasEmpty;
  {
    platform::MutexLock lock(mu_);
    if (lines_.size() >= kCapacity) return;
    wasEmpty = lines_.empty();
    for (size_t i = skip; i < lines.size() && lines_.size() < kCapacity; ++i) {
      lines_.push_back(lines[i]);
    }
  }
  // Only the first line after a drain wakes the stream; it takes the rest
  // along in the same write.
  if (wasEmpty) wake_();
}

std::vector<LogLine> SubscriberQueue::takeAll() {
  platform::MutexLock lock(mu_);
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
  platform::MutexLock lock(timeMu);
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

void ActivityLog::addLog(std::string_view source, std::string_view text) {
  addLines({formLine(source, text)});
}

void ActivityLog::addLines(const std::vector<LogLine>& lines) {
  uint64_t number;
  {
    platform::MutexLock lock(logMu);
    number = nextLine;
    nextLine += lines.size();
    for (const LogLine& line : lines) {
      logBuffer.push_back(line);
      if (logBuffer.size() > kBufferLines) logBuffer.pop_front();
    }
  }
  platform::MutexLock lock(subscribersMu);
  for (const auto& queue : subscribers) queue->offer(lines, number);
}

std::vector<LogLine> ActivityLog::backlog() {
  platform::MutexLock lock(logMu);
  return {logBuffer.begin(), logBuffer.end()};
}

std::shared_ptr<SubscriberQueue> ActivityLog::subscribe(
    std::function<void()> wake, std::vector<LogLine>* backlog) {
  // Under logMu no line can be added, so the backlog ends just before the
  // queue's first line. A line added before may still be on its way to the
  // queues; its number shows that the backlog has it.
  platform::MutexLock logLock(logMu);
  if (backlog) backlog->assign(logBuffer.begin(), logBuffer.end());
  auto queue = std::make_shared<SubscriberQueue>(std::move(wake), nextLine);
  platform::MutexLock lock(subscribersMu);
  subscribers.push_back(queue);
  return queue;
}

void ActivityLog::unsubscribe(const std::shared_ptr<SubscriberQueue>& queue) {
  platform::MutexLock lock(subscribersMu);
  for (auto it = subscribers.begin(); it != subscribers.end(); ++it) {
    if (*it == queue) {
      subscribers.erase(it);
      return;
    }
  }
}
