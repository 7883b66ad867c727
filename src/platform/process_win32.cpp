#include "platform/process.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <vector>

#include "platform/mutex.h"
#include "platform/spawn_win32.h"
#include "platform/win32_console_ctrl.h"
#include "platform/win32_text.h"

namespace platform {

struct PipeReader::Native {
  HANDLE handle;
};

PipeReader::PipeReader(std::unique_ptr<Native> native) : native_(std::move(native)) {}

PipeReader::~PipeReader() { CloseHandle(native_->handle); }

size_t PipeReader::read(char* buffer, size_t capacity) {
  DWORD want = static_cast<DWORD>(capacity > 0x7FFFFFFF ? 0x7FFFFFFF : capacity);
  for (;;) {
    DWORD n = 0;
    // A broken pipe is the end of the stream; other errors end it too.
    if (!ReadFile(native_->handle, buffer, want, &n, nullptr)) return 0;
    // A child's write of nothing arrives as a successful read of nothing;
    // the stream goes on.
    if (n > 0) return n;
  }
}

struct ChildProcess::Native {
  HANDLE process;
  DWORD pid;
  uint64_t startTime = 0;
  Mutex mu;
  bool released GUARDED_BY(mu) = false;  // the process handle is closed
};

ChildProcess::ChildProcess(std::unique_ptr<Native> native) : native_(std::move(native)) {}

ChildProcess::~ChildProcess() {
  MutexLock lock(native_->mu);
  if (!native_->released) CloseHandle(native_->process);
}

int ChildProcess::pid() const { return static_cast<int>(native_->pid); }

uint64_t ChildProcess::startTime() const { return native_->startTime; }

ChildProcess::Exit ChildProcess::wait() {
  WaitForSingleObject(native_->process, INFINITE);
  MutexLock lock(native_->mu);
  Exit exit;
  DWORD code = 0;
  // Windows has no signals: a forced end is an exit code too. The code is
  // unsigned; NTSTATUS values such as 0xC0000005 read as negative ints.
  if (GetExitCodeProcess(native_->process, &code)) exit.code = static_cast<int>(code);
  CloseHandle(native_->process);
  native_->released = true;
  return exit;
}

bool ChildProcess::askToEnd(std::string* error) {
  // Held while the helper runs: the handle, until wait() closes it, keeps
  // the pid from passing to another process whose console would get it.
  MutexLock lock(native_->mu);
  if (native_->released) return true;
  return sendCtrlCToConsoleOf(native_->pid, error);
}

bool ChildProcess::terminate(std::string* error) {
  MutexLock lock(native_->mu);
  if (native_->released) return true;
  if (TerminateProcess(native_->process, kTerminatedCode)) return true;
  DWORD failure = GetLastError();
  // One that has ended already refuses to be terminated.
  if (WaitForSingleObject(native_->process, 0) == WAIT_OBJECT_0) return true;
  if (error) *error = describeWindowsError(failure);
  return false;
}

// In 100-ns units since 1601.
uint64_t creationTime(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

namespace {

// An ended process lives on as long as someone holds a handle to it.
bool stillRunning(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

}  // namespace

std::string bootId() { return ""; }

std::optional<uint64_t> processStartTime(int pid) {
  if (pid <= 0) return std::nullopt;
  HANDLE process =
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return std::nullopt;
  std::optional<uint64_t> start;
  if (stillRunning(process)) start = creationTime(process);
  CloseHandle(process);
  return start;
}

namespace {

// Quotes one argument so that the child's C runtime reads it back as it
// was: backslashes double only where they come before a quote.
void appendQuoted(std::wstring* commandLine, const std::wstring& argument) {
  if (!commandLine->empty()) commandLine->push_back(L' ');
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    commandLine->append(argument);
    return;
  }
  commandLine->push_back(L'"');
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      commandLine->append(backslashes * 2 + 1, L'\\');
    } else {
      commandLine->append(backslashes, L'\\');
    }
    backslashes = 0;
    commandLine->push_back(c);
  }
  commandLine->append(backslashes * 2, L'\\');
  commandLine->push_back(L'"');
}

std::wstring commandLineOf(const std::string& program, const std::vector<std::string>& arguments) {
  std::wstring line;
  appendQuoted(&line, toWide(program));
  for (const std::string& a : arguments) appendQuoted(&line, toWide(a));
  return line;
}

bool isSet(const std::wstring& name) {
  wchar_t probe[2];
  // A value of nothing needs a buffer of one (its terminator) and counts as
  // unset.
  DWORD n = GetEnvironmentVariableW(name.c_str(), probe, 2);
  return n > 1 || (n == 1 && probe[0] != L'\0');
}

// Windows keeps an environment block sorted by name, ignoring case.
bool nameBefore(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
}

std::wstring nameOf(const std::wstring& entry) {
  // A leading "=" belongs to the name (the hidden per-drive folders).
  size_t equals = entry.find(L'=', 1);
  return entry.substr(0, equals);
}

// The launcher's environment block with the defaults that it leaves unset or
// empty added, or empty when it needs none: the child then simply inherits.
std::wstring environmentBlockWith(const EnvironmentDefaults& defaults) {
  std::vector<std::wstring> added;
  for (const auto& [name, value] : defaults) {
    if (!isSet(toWide(name))) added.push_back(toWide(name) + L"=" + toWide(value));
  }
  if (added.empty()) return L"";
  std::vector<std::wstring> entries;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; block && *entry; entry += wcslen(entry) + 1) {
    std::wstring text = entry;
    bool replaced = false;
    for (const std::wstring& a : added) {
      replaced = replaced || CompareStringOrdinal(nameOf(text).c_str(), -1, nameOf(a).c_str(), -1,
                                                  TRUE) == CSTR_EQUAL;
    }
    if (!replaced) entries.push_back(std::move(text));
  }
  if (block) FreeEnvironmentStringsW(block);
  for (std::wstring& a : added) {
    auto at = std::find_if(entries.begin(), entries.end(), [&](const std::wstring& e) {
      return nameBefore(nameOf(a), nameOf(e));
    });
    entries.insert(at, std::move(a));
  }
  std::wstring result;
  for (const std::wstring& e : entries) result.append(e).push_back(L'\0');
  result.push_back(L'\0');
  return result;
}

}  // namespace

HandleList::~HandleList() {
  for (HANDLE h : handles_) CloseHandle(h);
}

HANDLE HandleList::add(HANDLE h) {
  if (h != nullptr && h != INVALID_HANDLE_VALUE) handles_.push_back(h);
  return h;
}

HANDLE HandleList::release(HANDLE h) {
  for (auto it = handles_.begin(); it != handles_.end(); ++it) {
    if (*it == h) {
      handles_.erase(it);
      break;
    }
  }
  return h;
}

// Starts the child with exactly `inherited` handles inherited: the
// attribute list names them, so handles that other threads make inheritable
// at the same moment (the other bot's pipes) never leak into this child.
bool createProcess(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& workingDirectory, const EnvironmentDefaults& defaults,
                   HANDLE in, HANDLE out, HANDLE err, DWORD flags, PROCESS_INFORMATION* info,
                   std::string* error) {
  // The list must not name a handle twice.
  std::vector<HANDLE> inherited = {in};
  for (HANDLE h : {out, err}) {
    if (std::find(inherited.begin(), inherited.end(), h) == inherited.end()) inherited.push_back(h);
  }
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
      !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                 inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
    *error = describeWindowsError("start " + program, GetLastError());
    return false;
  }
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in;
  startup.StartupInfo.hStdOutput = out;
  startup.StartupInfo.hStdError = err;
  startup.lpAttributeList = attributes;

  std::wstring commandLine = commandLineOf(program, arguments);
  std::wstring directory = toWide(workingDirectory);
  std::wstring environment = environmentBlockWith(defaults);
  BOOL ok = CreateProcessW(toWide(program).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                           EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | flags,
                           environment.empty() ? nullptr : environment.data(),
                           directory.empty() ? nullptr : directory.c_str(), &startup.StartupInfo,
                           info);
  DWORD lastError = GetLastError();
  DeleteProcThreadAttributeList(attributes);
  if (!ok) {
    *error = describeWindowsError("start " + program, lastError);
    return false;
  }
  return true;
}

HANDLE openNullDevice(DWORD access) {
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A pipe whose write end the child inherits and whose read end stays here.
bool makePipe(HandleList* handles, HANDLE* readEnd, HANDLE* writeEnd, std::string* error) {
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  if (!CreatePipe(readEnd, writeEnd, &inheritable, 0)) {
    *error = describeWindowsError("pipe", GetLastError());
    return false;
  }
  handles->add(*readEnd);
  handles->add(*writeEnd);
  SetHandleInformation(*readEnd, HANDLE_FLAG_INHERIT, 0);
  return true;
}

bool startChild(const std::string& program, const std::vector<std::string>& arguments,
                const std::string& workingDirectory, const EnvironmentDefaults& defaults,
                StartedChild* started, std::string* error) {
  HandleList handles;
  HANDLE nullIn = handles.add(openNullDevice(GENERIC_READ));
  if (nullIn == INVALID_HANDLE_VALUE) {
    *error = describeWindowsError("open NUL", GetLastError());
    return false;
  }
  HANDLE outRead, outWrite, errRead, errWrite;
  if (!makePipe(&handles, &outRead, &outWrite, error) ||
      !makePipe(&handles, &errRead, &errWrite, error)) {
    return false;
  }
  PROCESS_INFORMATION info;
  // A console of its own, without a window: Ctrl+C in the launcher's
  // window, or its close, never reaches the bot, and a Ctrl+C generated in
  // the bot's console reaches the bot and what it started alone
  // (console_ctrl.h). CREATE_NO_WINDOW makes that console with no window at
  // all; CREATE_NEW_CONSOLE with its window hidden would flash it, and where
  // Windows Terminal is the default terminal it opens as a visible tab.
  // Never CREATE_NEW_PROCESS_GROUP, which would have the bot ignore Ctrl+C.
  if (!createProcess(program, arguments, workingDirectory, defaults, nullIn, outWrite, errWrite,
                     CREATE_NO_WINDOW, &info, error)) {
    return false;
  }
  CloseHandle(info.hThread);
  auto native = std::make_unique<ChildProcess::Native>();
  native->process = info.hProcess;
  native->pid = info.dwProcessId;
  native->startTime = creationTime(info.hProcess);
  started->process = std::make_shared<ChildProcess>(std::move(native));
  started->standardOutput = std::make_unique<PipeReader>(
      std::make_unique<PipeReader::Native>(PipeReader::Native{handles.release(outRead)}));
  started->standardError = std::make_unique<PipeReader>(
      std::make_unique<PipeReader::Native>(PipeReader::Native{handles.release(errRead)}));
  return true;
}

void startDetached(const std::string& program, const std::vector<std::string>& arguments) {
  HandleList handles;
  HANDLE devNull = handles.add(openNullDevice(GENERIC_READ | GENERIC_WRITE));
  if (devNull == INVALID_HANDLE_VALUE) return;
  PROCESS_INFORMATION info;
  std::string ignored;
  if (!createProcess(program, arguments, "", {}, devNull, devNull, devNull, 0, &info, &ignored)) {
    return;
  }
  // Nobody waits: on Windows a finished process leaves nothing behind once
  // its handles are closed.
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}

}  // namespace platform
