// The activity log: the one log of the launcher.
//
// Every line the user should see passes through addLog: the launcher's own
// events (source "System") and every line a bot prints (source: the bot's
// name). The log keeps the newest 500 lines for dashboards that connect later
// and offers each new line to every subscriber queue, one per open event
// stream.
//
// addLog may be called from any thread, also while holding a bot's lock, and
// never waits for a client: a queue that is full overflows, alone.
//
// Lock order, for the whole program:
//   a bot's mu -> logMu -> subscribersMu -> a stream's send lock -> a queue's mu
//                 logMu -> the log files' queue lock
//   a bot's mu -> the run record's lock
//   the settings lock -> the lock of the secrets seen (telegram/secrets_seen.h)
//   a bot's mu -> a child process's lock (asking its run to end, ending it)
//   a bot's mu -> the usage recorder's lock, the usage history's lock, and
//                 the log files' queue lock, one after the other
// A bot's operations log while holding its mu. Adding lines holds logMu
// throughout, and takes subscribersMu inside it, so that the buffer, the
// sink (the log files) and every queue see the lines in one order; a new
// subscription does the same, so that its backlog and its queue meet
// without a gap or an overlap. Inside subscribersMu, queues take their own
// lock and wake their streams, which send under a lock of their own and may
// take their queue's lock inside it. Nothing is taken inside a queue's lock,
// the files' queue lock, the run record's lock, a child process's lock, the
// lock of the secrets seen, or the usage recorder's and history's locks: a
// bot's events reach the usage history under its mu. timeMu is held alone.
// The settings lock (but for the lock of the secrets seen inside it) and a
// bot run's lock are held alone too. The options store's lock comes before
// a bot's mu and before control's lock (control/telegram_control.h), which
// comes before logMu.
#ifndef KESTREL_CORE_ACTIVITY_LOG_H_
#define KESTREL_CORE_ACTIVITY_LOG_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mutex.h"

// One finished line, "[HH:MM:SS] [source] text", formed once and shared by the
// buffer, every queue and the log files, with the second it was formed in.
struct FormedLine {
  std::string text;
  int64_t second;
};
using LogLine = std::shared_ptr<const FormedLine>;

// "[<timeOfDay>] [<source>] <text>": text exactly as given, even empty.
std::string formatLogLine(std::string_view timeOfDay, std::string_view source,
                          std::string_view text);

// Takes every line added, in the buffer's order, under the log's logMu: it
// must not block, and takes no lock but its own.
using LineSink = std::function<void(const std::vector<LogLine>& lines)>;

// A first-in-first-out queue of lines owned by one event stream, which alone
// takes lines out. It is bounded in lines and in bytes: a stream that does
// not keep up overflows it, and is then to be closed (its client reconnects
// and gets the backlog), rather than holding ever more lines.
class SubscriberQueue {
 public:
  static constexpr size_t kCapacity = 100;
  static constexpr size_t kCapacityBytes = 4 * 1024 * 1024;

  // `wake` is called, from the thread adding a line and inside the log's
  // subscribersMu, each time the queue turns from empty to not empty, and
  // once when it overflows. It must not block.
  explicit SubscriberQueue(std::function<void()> wake);

  // Puts the lines in, in order, while there is room. When more lines come
  // at once than the queue holds, the stream is woken for each queue-full,
  // so that one that sends them at once loses none; when the queue is still
  // full, it overflows, and takes nothing more.
  void offer(const std::vector<LogLine>& lines) EXCLUDES(mu_);

  // Takes out every waiting line, oldest first.
  std::vector<LogLine> takeAll() EXCLUDES(mu_);

  // Whether lines were refused for want of room: the stream fell behind.
  bool overflowed() EXCLUDES(mu_);

 private:
  platform::Mutex mu_;
  std::deque<LogLine> lines_ GUARDED_BY(mu_);
  size_t bytes_ GUARDED_BY(mu_) = 0;
  bool overflowed_ GUARDED_BY(mu_) = false;
  const std::function<void()> wake_;
};

class ActivityLog {
 public:
  static constexpr size_t kBufferLines = 500;
  // The buffer keeps fewer lines when together they pass this many bytes,
  // so that a bot printing long lines cannot make it large; the newest line
  // is always kept.
  static constexpr size_t kBufferBytes = 4 * 1024 * 1024;

  // `clock` gives the seconds since the epoch; the line's time of day is that
  // second in local time. `sink`, when given, gets every line added.
  explicit ActivityLog(std::function<int64_t()> clock, LineSink sink = {});

  void addLog(std::string_view source, std::string_view text)
      EXCLUDES(logMu, subscribersMu, timeMu);

  // The line addLog would store, stamped with the time now. With addLines, a
  // bot's output pump adds all the lines of one read at once: the same
  // result as one addLog per line, for a fraction of the locking.
  LogLine formLine(std::string_view source, std::string_view text) EXCLUDES(timeMu);
  void addLines(const std::vector<LogLine>& lines) EXCLUDES(logMu, subscribersMu);

  // A copy of the buffered lines, oldest first.
  std::vector<LogLine> backlog() EXCLUDES(logMu);

  // The texts of the newest `count` buffered lines of `source`, oldest
  // first, as the log shows them.
  std::vector<std::string> lastLinesOf(std::string_view source, size_t count) EXCLUDES(logMu);

  // A new queue, and in *backlog (when given) the buffered lines, oldest
  // first, taken in the same step: every line reaches the subscriber exactly
  // once, in the backlog or through the queue.
  std::shared_ptr<SubscriberQueue> subscribe(std::function<void()> wake,
                                             std::vector<LogLine>* backlog)
      EXCLUDES(logMu, subscribersMu);

  // Removes this very queue; a queue that is not subscribed changes nothing.
  void unsubscribe(const std::shared_ptr<SubscriberQueue>& queue) EXCLUDES(subscribersMu);

 private:
  std::string timeOfDayAt(int64_t second) EXCLUDES(timeMu);

  const std::function<int64_t()> clock_;
  const LineSink sink_;

  platform::Mutex timeMu;
  int64_t cachedSecond GUARDED_BY(timeMu) = -1;
  std::string cachedTimeOfDay GUARDED_BY(timeMu);

  platform::Mutex logMu;
  std::deque<LogLine> logBuffer GUARDED_BY(logMu);
  size_t logBufferBytes GUARDED_BY(logMu) = 0;

  platform::Mutex subscribersMu ACQUIRED_AFTER(logMu);
  std::vector<std::shared_ptr<SubscriberQueue>> subscribers GUARDED_BY(subscribersMu);
};

#endif  // KESTREL_CORE_ACTIVITY_LOG_H_
