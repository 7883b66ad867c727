#include "platform/process_tree.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

namespace platform {

namespace {

// What one line of /proc/<pid>/stat says about its process.
struct StatLine {
  int pid = 0;
  int parent = 0;
  char state = 0;
  uint64_t cpuTicks = 0;
  uint64_t residentPages = 0;
  uint64_t startTicks = 0;
  bool reached = false;
};

template <class Number>
bool parseNumber(const char* begin, const char* end, Number* value) {
  auto [rest, failure] = std::from_chars(begin, end, *value);
  return failure == std::errc() && rest == end;
}

// The name in parentheses is the program's own choice and may hold spaces
// and ')', so the numbered fields are only counted from the last ')' on.
bool parseStat(const char* text, size_t length, StatLine* line) {
  const char* end = text + length;
  const char* close = end;
  while (close != text && *(close - 1) != ')') --close;
  if (close == text) return false;
  // proc(5) numbers the fields from 1: 1 is the pid, 2 the name, 3 the state.
  int field = 2;
  uint64_t userTicks = 0, systemTicks = 0;
  // The kernel keeps rss in a signed long.
  int64_t residentPages = 0;
  for (const char* p = close; p < end && field < 24;) {
    while (p < end && (*p == ' ' || *p == '\n')) ++p;
    const char* start = p;
    while (p < end && *p != ' ' && *p != '\n') ++p;
    if (start == p) break;
    ++field;
    bool ok = true;
    switch (field) {
      case 3: line->state = *start; break;
      case 4: ok = parseNumber(start, p, &line->parent); break;
      case 14: ok = parseNumber(start, p, &userTicks); break;
      case 15: ok = parseNumber(start, p, &systemTicks); break;
      case 22: ok = parseNumber(start, p, &line->startTicks); break;
      case 24: ok = parseNumber(start, p, &residentPages); break;
      default: break;
    }
    if (!ok) return false;
  }
  if (field < 24) return false;
  line->cpuTicks = userTicks + systemTicks;
  line->residentPages = residentPages > 0 ? static_cast<uint64_t>(residentPages) : 0;
  return true;
}

// One read into a buffer on the stack: a stat line is a few hundred bytes,
// and only its first 24 fields are needed should it ever be longer.
bool readStat(int procFolder, const char* pidText, StatLine* line) {
  char path[64];
  size_t n = strlen(pidText);
  if (n + sizeof "/stat" > sizeof path) return false;
  memcpy(path, pidText, n);
  memcpy(path + n, "/stat", sizeof "/stat");
  int fd = openat(procFolder, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[1024];
  ssize_t got;
  do {
    got = read(fd, text, sizeof text);
  } while (got < 0 && errno == EINTR);
  close(fd);
  return got > 0 && parseStat(text, static_cast<size_t>(got), line);
}

bool byParent(const StatLine& a, const StatLine& b) { return a.parent < b.parent; }

// Zombies have let go of their memory and wait only to be reaped; 'X' is
// the moment after.
bool alive(const StatLine& line) { return line.state != 'Z' && line.state != 'X'; }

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
