#include "core/activity_log.h"

#include "core/time_format.h"
#include "platform/system.h"

SubscriberQueue::SubscriberQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

void SubscriberQueue::offer(const std::vector<LogLine>& lines) {
  // One read of a fast bot can bring more lines than the queue holds. A
  // stream that takes them as they come must not lose the rest for that:
  // the wake hands a queue-full to the stream, which sends it at once when
  // its socket takes it, and the next part follows. A stream that is behind
  // keeps its queue full, and overflows.
  size_t next = 0;
  while (next < lines.size()) {
    bool wasEmpty;
    bool overflowedNow = false;
    {
      platform::MutexLock lock(mu_);
      if (overflowed_) return;
      wasEmpty = lines_.empty();
      // An empty queue takes a line of any size, so that one long line
      // never overflows a stream that keeps up.
      while (next < lines.size() &&
             (lines_.empty() || (lines_.size() < kCapacity &&
                                 bytes_ + lines[next]->text.size() <= kCapacityBytes))) {
        bytes_ += lines[next]->text.size();
        lines_.push_back(lines[next++]);
      }
      if (next < lines.size() && !wasEmpty) overflowed_ = overflowedNow = true;
    }
    // Only the first line after a drain wakes the stream; it takes the rest
    // along in the same write.
    if (!wasEmpty && !overflowedNow) return;
    wake_();
    if (overflowedNow) return;
  }
}

std::vector<LogLine> SubscriberQueue::takeAll() {
  platform::MutexLock lock(mu_);
  std::vector<LogLine> lines(lines_.begin(), lines_.end());
  lines_.clear();
  bytes_ = 0;
  return lines;
}

bool SubscriberQueue::overflowed() {
  platform::MutexLock lock(mu_);
  return overflowed_;
}

std::string formatLogLine(std::string_view timeOfDay, std::string_view source,
                          std::string_view text) {
  std::string formed;
  formed.reserve(timeOfDay.size() + source.size() + text.size() + 6);
  formed.append("[").append(timeOfDay).append("] [").append(source).append("] ");
  formed.append(text);
  return formed;
}

ActivityLog::ActivityLog(std::function<int64_t()> clock, LineSink sink)
    : clock_(std::move(clock)), sink_(std::move(sink)) {}

// Forming the time of day costs a time-zone lookup; bots print far more
// lines per second than that is worth, so the last one is kept. Not per
// thread: thread-local strings in short-lived threads crashed the Windows
// build under wine.
std::string ActivityLog::timeOfDayAt(int64_t second) {
  platform::MutexLock lock(timeMu);
  if (second != cachedSecond) {
    cachedTimeOfDay = timeOfDay(platform::localTime(second));
    cachedSecond = second;
  }
  return cachedTimeOfDay;
}

LogLine ActivityLog::formLine(std::string_view source, std::string_view text) {
  const int64_t second = clock_();
  return std::make_shared<const FormedLine>(
      FormedLine{formatLogLine(timeOfDayAt(second), source, text), second});
}

void ActivityLog::addLog(std::string_view source, std::string_view text) {
  addLines({formLine(source, text)});
}

void ActivityLog::addLines(const std::vector<LogLine>& lines) {
  // Under logMu throughout, so that the buffer, the sink and every queue
  // take lines in one order, and a new subscriber's backlog ends just where
  // its queue begins.
  platform::MutexLock logLock(logMu);
  for (const LogLine& line : lines) {
    logBuffer.push_back(line);
    logBufferBytes += line->text.size();
    while (logBuffer.size() > 1 &&
           (logBuffer.size() > kBufferLines || logBufferBytes > kBufferBytes)) {
      logBufferBytes -= logBuffer.front()->text.size();
      logBuffer.pop_front();
    }
  }
  {
    platform::MutexLock lock(subscribersMu);
    for (const auto& queue : subscribers) queue->offer(lines);
  }
  // After the streams, which a dashboard waits for; the files can wait.
  if (sink_) sink_(lines);
}

std::vector<LogLine> ActivityLog::backlog() {
  platform::MutexLock lock(logMu);
  return {logBuffer.begin(), logBuffer.end()};
}

std::shared_ptr<SubscriberQueue> ActivityLog::subscribe(
    std::function<void()> wake, std::vector<LogLine>* backlog) {
  // No line can be added meanwhile, so each is in the backlog or, later,
  // in the queue.
  platform::MutexLock logLock(logMu);
  if (backlog) backlog->assign(logBuffer.begin(), logBuffer.end());
  auto queue = std::make_shared<SubscriberQueue>(std::move(wake));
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

std::vector<std::string> ActivityLog::lastLinesOf(std::string_view source, size_t count) {
  // "[HH:MM:SS] [<source>] ..."
  const std::string tag = "] [" + std::string(source) + "] ";
  std::vector<std::string> lines;
  platform::MutexLock lock(logMu);
  for (auto it = logBuffer.rbegin(); it != logBuffer.rend() && lines.size() < count; ++it) {
    if ((*it)->text.compare(9, tag.size(), tag) == 0) lines.push_back((*it)->text);
  }
  return {lines.rbegin(), lines.rend()};
}
