// /api/usage: a bot's samples and events of a span of hours, for the
// dashboard's charts.
#ifndef KESTREL_USAGE_USAGE_ENDPOINT_H_
#define KESTREL_USAGE_USAGE_ENDPOINT_H_

#include <cstdint>
#include <functional>

#include "core/http_types.h"
#include "platform/system.h"
#include "usage/usage_history.h"

// GET with "bot", a bot's selector in any case, and "hours", a whole number
// from 1 to 168 (24 when absent), each hour 60 of the history's minutes:
// what the history keeps of that bot in the span that ends at `now`, oldest
// first, as JSON arrays of one length: "t" (the minute's end, local ISO 8601
// with its UTC offset), "memoryBytes" and "cpuPercent" (null when the bot
// did not run at the minute's end), "lines" and "running"; "events", each
// {"t", "kind", "text"} and for an end "code" and "signal" (null when not
// known); and "bot", "hours", "minuteSeconds", "from" and "to" (the span's
// ends). A minute the launcher did not run has no entry. 400 for any other
// "bot" or "hours", 405 for any method but GET. `localTime` gives a
// second's local time.
Reply apiUsage(const UsageHistory& history, const Request& request, int64_t now,
               const std::function<platform::LocalTime(int64_t)>& localTime);

#endif  // KESTREL_USAGE_USAGE_ENDPOINT_H_
