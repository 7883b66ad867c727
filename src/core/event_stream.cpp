/*
 * Ties a client's feed to one subscription; the log must outlive the feed's end callback.
 */
#include "core/event_stream.h"

LineFeed apiLogs(ActivityLog& log, std::function<void()> wake) {
  LineFeed feed;
  feed.queue = log.subscribe(std::move(wake), &feed.backlog);
  feed.end = [&log, queue = feed.queue] { log.unsubscribe(queue); };
  return feed;
}
