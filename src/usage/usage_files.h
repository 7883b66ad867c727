// The usage files: one a day beside the day's log, logs/YYYY-MM-DD.usage,
// written by the log files' writer within the log folder's limit, and read
// back when the launcher starts, so that the history outlives it.
#ifndef KESTREL_USAGE_USAGE_FILES_H_
#define KESTREL_USAGE_USAGE_FILES_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "history/log_files.h"
#include "platform/system.h"
#include "usage/usage_history.h"

inline constexpr char kUsageFileEnding[] = ".usage";

// The kind of file the log files' writer keeps them as.
DayFileKind usageFileKind();

// Reads back into `history` what the usage files in `folder` hold of the
// time it keeps as of `now`, the seconds since the epoch; `localTime` names
// the days. A last line without its line feed, which a launcher ended in
// the middle of a write leaves, is passed over. A file that cannot be
// read, or that holds a line which is not a usage line, is skipped whole,
// and so is a file of a day after today's: for each, the text of a System
// line that says so is returned. Samples and events after `now` are left
// out, with one such line for them all.
std::vector<std::string> restoreUsage(
    const std::string& folder, UsageHistory& history, int64_t now,
    const std::function<platform::LocalTime(int64_t)>& localTime);

#endif  // KESTREL_USAGE_USAGE_FILES_H_
