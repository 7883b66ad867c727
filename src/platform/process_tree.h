// What a bot costs the machine: the memory and CPU time of its process and
// of every process below it. A bot's process may be a launcher of its own
// (Windows' py.exe runs the real python.exe as its child), and a bot may
// start helpers, so one process alone would understate it.
#ifndef KESTREL_PLATFORM_PROCESS_TREE_H_
#define KESTREL_PLATFORM_PROCESS_TREE_H_

#include <cstdint>

namespace platform {

struct ProcessTreeUsage {
  // Resident memory (Linux: RSS; Windows: the working set), summed.
  uint64_t residentBytes = 0;
  // User and kernel CPU time used so far by the processes alive now, summed.
  uint64_t cpuNanoseconds = 0;
  // How many processes were counted, `pid` included.
  int processes = 0;
};

// Measures process `pid` and all its descendants at this moment. Returns
// false when `pid` is not running. Processes that end while they are being
// measured are left out without failing.
bool measureProcessTree(int pid, ProcessTreeUsage* usage);

}  // namespace platform

#endif  // KESTREL_PLATFORM_PROCESS_TREE_H_
