#include "platform/console_ctrl.h"

#include <windows.h>
#include <tlhelp32.h>

#include <charconv>
#include <map>
#include <string_view>
#include <vector>

#include "platform/startup_shortcut.h"
#include "platform/win32_console_ctrl.h"
#include "platform/win32_text.h"

namespace platform {

namespace {

// The helper's exit status when the console is shared with a process that
// the bot did not start, which a Ctrl+C there would reach too: a bot left
// running by a launcher that still shared its own console with its bots.
// Bit 29 marks an application's own codes, which no Windows error has.
constexpr DWORD kSharedConsole = 0x20000001;
// The helper needs a moment; one that hangs must not hold up a Stop.
constexpr DWORD kHelperWaitMilliseconds = 10000;

// Who started whom, as the system's process list says at this moment.
std::map<DWORD, DWORD> parentsNow() {
  std::map<DWORD, DWORD> parents;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return parents;
  PROCESSENTRY32W row = {};
  row.dwSize = sizeof row;
  for (BOOL more = Process32FirstW(snapshot, &row); more; more = Process32NextW(snapshot, &row)) {
    parents[row.th32ProcessID] = row.th32ParentProcessID;
  }
  CloseHandle(snapshot);
  return parents;
}

// Whether `pid` is `ancestor` or was started by it, or by a process it
// started. A parent's pid may have passed to another process since, which
// could make a cycle: the walk has a bound.
bool descendsFrom(DWORD pid, DWORD ancestor, const std::map<DWORD, DWORD>& parents) {
  for (int depth = 0; depth < 64; ++depth) {
    if (pid == ancestor) return true;
    auto parent = parents.find(pid);
    if (parent == parents.end() || parent->second == pid) return false;
    pid = parent->second;
  }
  return false;
}

// Whether every process attached to the console the helper has joined,
// besides the helper, is `target` or one that it started (py.exe runs the
// real python.exe as its child, on its console).
bool consoleOnlyFor(DWORD target) {
  std::vector<DWORD> attached(16);
  DWORD count;
  while ((count = GetConsoleProcessList(attached.data(), static_cast<DWORD>(attached.size()))) >
         attached.size()) {
    attached.resize(count);
  }
  if (count == 0) return false;
  std::map<DWORD, DWORD> parents = parentsNow();
  DWORD self = GetCurrentProcessId();
  for (DWORD i = 0; i < count; ++i) {
    if (attached[i] != self && !descendsFrom(attached[i], target, parents)) return false;
  }
  return true;
}

}  // namespace

std::optional<int> runCtrlCHelper(int argc, char** argv) {
  if (argc != 3 || std::string_view(argv[1]) != kCtrlCArgument) return std::nullopt;
  std::string_view text = argv[2];
  DWORD pid = 0;
  auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (failure != std::errc() || end != text.data() + text.size() || pid == 0) {
    return static_cast<int>(ERROR_INVALID_PARAMETER);
  }
  // Started without a console; a console it had would not be the bot's.
  FreeConsole();
  if (!AttachConsole(pid)) return static_cast<int>(GetLastError());
  if (!consoleOnlyFor(pid)) return static_cast<int>(kSharedConsole);
  // Attached, the helper receives the event too; it ignores it to report
  // what happened.
  SetConsoleCtrlHandler(nullptr, TRUE);
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return static_cast<int>(GetLastError());
  return 0;
}

bool sendCtrlCToConsoleOf(unsigned long pid, std::string* error) {
  std::wstring program = toWide(programPath());
  // A Windows path holds no quote.
  std::wstring commandLine =
      L"\"" + program + L"\" " + toWide(kCtrlCArgument) + L" " + std::to_wstring(pid);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  // Without the launcher's console, so that it can attach to the bot's and
  // the event never reaches the launcher's; with no handle inherited.
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                      DETACHED_PROCESS, nullptr, nullptr, &startup, &info)) {
    *error = describeWindowsError("Ctrl+C helper", GetLastError());
    return false;
  }
  CloseHandle(info.hThread);
  DWORD code = 0;
  bool finished = WaitForSingleObject(info.hProcess, kHelperWaitMilliseconds) == WAIT_OBJECT_0;
  if (finished) {
    GetExitCodeProcess(info.hProcess, &code);
  } else {
    TerminateProcess(info.hProcess, 1);
  }
  CloseHandle(info.hProcess);
  if (!finished) {
    *error = "Ctrl+C: the helper did not finish";
    return false;
  }
  if (code == 0) return true;
  *error = code == kSharedConsole ? "Ctrl+C: its console is shared with programs it did not start"
                                  : describeWindowsError("Ctrl+C", code);
  return false;
}

}  // namespace platform
