#include "platform/proc_stat.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace platform {

namespace {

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

}  // namespace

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

bool readStat(int pid, StatLine* line) {
  if (pid <= 0) return false;
  line->pid = pid;
  return readStat(AT_FDCWD, ("/proc/" + std::to_string(pid)).c_str(), line);
}

}  // namespace platform
