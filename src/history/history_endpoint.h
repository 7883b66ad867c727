// The history of /api/history: the days that have a log file, and one day's
// file as a download.
#ifndef KESTREL_HISTORY_HISTORY_ENDPOINT_H_
#define KESTREL_HISTORY_HISTORY_ENDPOINT_H_

#include <string>

#include "core/http_types.h"

// Without "day": {"days":[...]}, the days that have a file in `folder`,
// oldest first. With "day" exactly YYYY-MM-DD: that day's file, streamed as
// a download named kestrel-YYYY-MM-DD.log; 404 when the day has none. Any
// other "day" gets 400: no path ever comes from the request. Methods other
// than GET get 405.
Reply apiHistory(const std::string& folder, const Request& request);

#endif  // KESTREL_HISTORY_HISTORY_ENDPOINT_H_
