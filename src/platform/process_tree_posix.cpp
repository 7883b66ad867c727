#include "platform/process_tree.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/proc_stat.h"

namespace platform {

namespace {

bool byParent(const StatLine& a, const StatLine& b) { return a.parent < b.parent; }

uint64_t nanosecondsOf(uint64_t ticks) {
  static const uint64_t perSecond = static_cast<uint64_t>(sysconf(_SC_CLK_TCK));
  constexpr uint64_t kBillion = 1000000000;
  if (perSecond == 0) return 0;
  return ticks / perSecond * kBillion + ticks % perSecond * kBillion / perSecond;
}

}  // namespace

bool measureProcessTree(int pid, ProcessTreeUsage* usage) {
  *usage = ProcessTreeUsage();
  if (pid <= 0) return false;
  // Linux keeps no list of a process's children that every kernel offers, so
  // every process is read once and the parent links are followed here.
  DIR* folder = opendir("/proc");
  if (folder == nullptr) return false;
  int procFolder = dirfd(folder);
  std::vector<StatLine> lines;
  lines.reserve(512);
  while (dirent* entry = readdir(folder)) {
    const char* name = entry->d_name;
    if (name[0] < '0' || name[0] > '9') continue;
    StatLine line;
    if (!parseNumber(name, name + strlen(name), &line.pid)) continue;
    // A process that ended since the folder was listed is simply not there.
    if (readStat(procFolder, name, &line)) lines.push_back(line);
  }
  closedir(folder);

  std::sort(lines.begin(), lines.end(), byParent);
  auto root = std::find_if(lines.begin(), lines.end(),
                           [pid](const StatLine& line) { return line.pid == pid; });
  if (root == lines.end() || !alive(*root)) return false;

  // The processes found so far, in the order their children are looked for.
  std::vector<const StatLine*> tree = {&*root};
  root->reached = true;
  uint64_t cpuTicks = 0, residentPages = 0;
  for (size_t next = 0; next < tree.size(); ++next) {
    const StatLine& parent = *tree[next];
    cpuTicks += parent.cpuTicks;
    residentPages += parent.residentPages;
    StatLine key;
    key.parent = parent.pid;
    auto [first, last] = std::equal_range(lines.begin(), lines.end(), key, byParent);
    for (auto child = first; child != last; ++child) {
      // The folder is not read in one instant: a parent that ended while it
      // was read may have left its pid to a newer process, which then seems
      // to have the older one's orphans. A child is never older than its
      // parent.
      if (child->reached || !alive(*child) || child->startTicks < parent.startTicks) continue;
      child->reached = true;
      tree.push_back(&*child);
    }
  }
  usage->residentBytes = residentPages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  usage->cpuNanoseconds = nanosecondsOf(cpuTicks);
  usage->processes = static_cast<int>(tree.size());
  return true;
}

}  // namespace platform
