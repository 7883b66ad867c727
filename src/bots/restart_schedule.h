// When a bot that ended by itself is started again. A bot that keeps dying
// at once is tried less and less often, so that a broken setup does not
// fill the log, but never given up on: the outage it waits out (a network
// down for an hour) ends some time. A run long enough to count as healthy
// starts the schedule over.
#ifndef KESTREL_BOTS_RESTART_SCHEDULE_H_
#define KESTREL_BOTS_RESTART_SCHEDULE_H_

#include <chrono>
#include <optional>

inline constexpr std::chrono::seconds kFirstRestartWait{1};
inline constexpr std::chrono::seconds kLongestRestartWait{60};
inline constexpr std::chrono::seconds kHealthyRun{60};

// The wait before the next restart, given the wait before the previous one
// (none after a fresh start: the first end, or after a Stop or a Start by
// hand) and how long the run that just ended lasted.
std::chrono::seconds nextRestartWait(std::optional<std::chrono::seconds> previousWait,
                                     std::chrono::steady_clock::duration ranFor);

#endif  // KESTREL_BOTS_RESTART_SCHEDULE_H_
