#include "platform/process_tree.h"

#include <windows.h>
#include <tlhelp32.h>
// Version 2 takes the memory counters from kernel32's K32 exports, so the
// .exe needs no psapi.dll of its own.
#define PSAPI_VERSION 2
#include <psapi.h>

#include <algorithm>
#include <vector>

namespace platform {

namespace {

// One row of the system's process list: who started whom.
struct Entry {
  DWORD pid;
  DWORD parent;
  bool reached;
  // The console host that Windows runs for a console of its own, as each
  // bot has (process.h): Windows' process, not the bot's, and not counted,
  // so that a bot costs what it cost when it shared the launcher's console.
  bool consoleHost = false;
};

bool byParent(const Entry& a, const Entry& b) { return a.parent < b.parent; }

// The list as it was at one moment, or nothing when it cannot be taken.
std::vector<Entry> processList() {
  std::vector<Entry> entries;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return entries;
  PROCESSENTRY32W row = {};
  row.dwSize = sizeof row;
  for (BOOL more = Process32FirstW(snapshot, &row); more; more = Process32NextW(snapshot, &row)) {
    entries.push_back({row.th32ProcessID, row.th32ParentProcessID, false,
                       lstrcmpiW(row.szExeFile, L"conhost.exe") == 0});
  }
  CloseHandle(snapshot);
  return entries;
}

uint64_t fromFileTime(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

struct ProcessCost {
  uint64_t created = 0;  // 100-ns units since 1601
  uint64_t cpuNanoseconds = 0;
  uint64_t workingSetBytes = 0;
  bool running = false;
};

// False when the process is gone or will not be opened; one that has ended
// but is still held open by someone comes back as not running.
bool measureOne(DWORD pid, ProcessCost* cost) {
  // The memory counters need the right to read the process's memory, which
  // a process of higher integrity than this one refuses; its CPU time can
  // still be read.
  constexpr DWORD kQuery = PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE;
  HANDLE process = OpenProcess(kQuery | PROCESS_VM_READ, FALSE, pid);
  if (process == nullptr) process = OpenProcess(kQuery, FALSE, pid);
  if (process == nullptr) return false;
  FILETIME created, exited, kernel, user;
  bool timed = GetProcessTimes(process, &created, &exited, &kernel, &user);
  if (timed) {
    cost->created = fromFileTime(created);
    cost->cpuNanoseconds = (fromFileTime(kernel) + fromFileTime(user)) * 100;
  }
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  if (K32GetProcessMemoryInfo(process, &counters, sizeof counters)) {
    cost->workingSetBytes = counters.WorkingSetSize;
  }
  // Asked of the process object itself rather than of GetExitCodeProcess,
  // whose STILL_ACTIVE is also what a process that returned 259 leaves.
  cost->running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return timed;
}

}  // namespace

bool measureProcessTree(int pid, ProcessTreeUsage* usage) {
  *usage = ProcessTreeUsage();
  if (pid <= 0) return false;
  ProcessCost root;
  if (!measureOne(static_cast<DWORD>(pid), &root) || !root.running) return false;

  // Windows links each process to its parent's pid alone, and keeps that
  // pid after the parent ends, when a newer process may be given it: only a
  // process created after its parent is that parent's child. Creation times
  // alone would still allow a loop of equal times, so each row is followed
  // once.
  std::vector<Entry> entries = processList();
  std::sort(entries.begin(), entries.end(), byParent);
  for (Entry& entry : entries) {
    if (entry.pid == static_cast<DWORD>(pid)) entry.reached = true;
  }
  struct Member {
    DWORD pid;
    uint64_t created;
  };
  std::vector<Member> tree = {{static_cast<DWORD>(pid), root.created}};
  usage->residentBytes = root.workingSetBytes;
  usage->cpuNanoseconds = root.cpuNanoseconds;
  usage->processes = 1;
  for (size_t next = 0; next < tree.size(); ++next) {
    Member parent = tree[next];
    auto [first, last] =
        std::equal_range(entries.begin(), entries.end(), Entry{0, parent.pid, false}, byParent);
    for (auto child = first; child != last; ++child) {
      if (child->reached || child->consoleHost) continue;
      child->reached = true;
      ProcessCost cost;
      if (!measureOne(child->pid, &cost) || cost.created < parent.created) continue;
      // One that has ended but is held open costs nothing now; the children
      // it started may still be running.
      if (cost.running) {
        usage->residentBytes += cost.workingSetBytes;
        usage->cpuNanoseconds += cost.cpuNanoseconds;
        ++usage->processes;
      }
      tree.push_back({child->pid, cost.created});
    }
  }
  return true;
}

}  // namespace platform
