// The live log of /api/logs: a client first receives the buffered lines of
// the activity log, then every new line as it is added, until it goes away.
#ifndef KESTREL_CORE_EVENT_STREAM_H_
#define KESTREL_CORE_EVENT_STREAM_H_

#include <functional>

#include "core/activity_log.h"
#include "core/http_server.h"

// The feed of one client of the live log: `log`'s backlog and a subscriber
// queue of its own, removed when the client goes.
LineFeed apiLogs(ActivityLog& log, std::function<void()> wake);

#endif  // KESTREL_CORE_EVENT_STREAM_H_
