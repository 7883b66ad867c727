/*
 * A fresh start or healthy run is checked first; otherwise the wait doubles, then is capped: 32 s
 * gives 60.
 */
#include "bots/restart_schedule.h"

#include <algorithm>

std::chrono::seconds nextRestartWait(std::optional<std::chrono::seconds> previousWait,
                                     std::chrono::steady_clock::duration ranFor) {
  if (!previousWait || ranFor >= kHealthyRun) return kFirstRestartWait;
  return std::min(*previousWait * 2, kLongestRestartWait);
}
