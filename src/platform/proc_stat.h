// What Linux's /proc/<pid>/stat says about a process. For the POSIX half of
// the platform layer only.
#ifndef KESTREL_PLATFORM_PROC_STAT_H_
#define KESTREL_PLATFORM_PROC_STAT_H_

#include <charconv>
#include <cstddef>
#include <cstdint>

namespace platform {

struct StatLine {
  int pid = 0;
  int parent = 0;
  char state = 0;
  uint64_t cpuTicks = 0;
  uint64_t residentPages = 0;
  // When the process started, in clock ticks since the system booted: with
  // the pid, what tells this process from a later one given the same pid.
  uint64_t startTicks = 0;
  bool reached = false;
};

// The whole of [begin, end) as a number.
template <class Number>
bool parseNumber(const char* begin, const char* end, Number* value) {
  auto [rest, failure] = std::from_chars(begin, end, *value);
  return failure == std::errc() && rest == end;
}

// Reads the line of the process named `pidText` in the /proc folder open as
// `procFolder`; false when the process is gone or its line is not
// understood.
bool readStat(int procFolder, const char* pidText, StatLine* line);

// The same for process `pid`.
bool readStat(int pid, StatLine* line);

// Zombies have ended, let go of their memory and wait only to be reaped; 'X'
// is the moment after.
inline bool alive(const StatLine& line) { return line.state != 'Z' && line.state != 'X'; }

}  // namespace platform

#endif  // KESTREL_PLATFORM_PROC_STAT_H_
