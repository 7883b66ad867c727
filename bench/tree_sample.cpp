// The cost of one measure of a process tree, as the details reply takes it:
// measures the tree of PID a number of times and prints the median and the
// worst time of one measure in microseconds, and the processes counted.
//
// Usage: tree_sample PID TIMES
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/process_tree.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tree_sample PID TIMES\n");
    return 2;
  }
  int pid = std::atoi(argv[1]);
  std::vector<double> micros;
  platform::ProcessTreeUsage usage;
  for (int i = 0; i < std::atoi(argv[2]); ++i) {
    auto began = std::chrono::steady_clock::now();
    if (!platform::measureProcessTree(pid, &usage)) return 1;
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began).count());
  }
  std::sort(micros.begin(), micros.end());
  std::printf("%.0f %.0f %d\n", micros[micros.size() / 2], micros.back(), usage.processes);
  return 0;
}
