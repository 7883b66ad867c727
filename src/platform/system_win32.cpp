#include "platform/system.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <time.h>
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <vector>

#include "platform/win32_text.h"

namespace platform {

std::wstring toWide(const std::string& utf8) {
  if (utf8.empty()) return L"";
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::string toUtf8(const std::wstring& wide) {
  if (wide.empty()) return "";
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string utf8(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n,
                      nullptr, nullptr);
  return utf8;
}

std::string describeWindowsError(const std::string& what, unsigned long error) {
  return what + ": " + describeWindowsError(error);
}

std::string describeWindowsError(unsigned long error) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring description = n > 0 ? std::wstring(text, n) : L"";
  if (text) LocalFree(text);
  while (!description.empty() && (description.back() == L'\n' || description.back() == L'\r' ||
                                  description.back() == L' ' || description.back() == L'.')) {
    description.pop_back();
  }
  if (description.empty()) description = L"Windows error " + std::to_wstring(error);
  return toUtf8(description);
}

namespace {

bool isMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool isRegularFile(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool endsWithIgnoringCase(const std::string& text, const std::string& suffix) {
  if (suffix.size() > text.size()) return false;
  return _stricmp(text.c_str() + text.size() - suffix.size(), suffix.c_str()) == 0;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

void prepareProcess() {
  // The start-up lines carry emoji; a console left on its ANSI code page
  // would print them as garbage.
  SetConsoleOutputCP(CP_UTF8);
  // Lines end in a line feed alone, as on every other platform.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

int consoleProcessCount() {
  // With room for one id the call still answers with the full count.
  DWORD process = 0;
  return static_cast<int>(GetConsoleProcessList(&process, 1));
}

bool inputIsConsole() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

FileStatus fileStatus(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (GetFileAttributesExW(toWide(path).c_str(), GetFileExInfoStandard, &data)) {
    return FileStatus::kExists;
  }
  return isMissing(GetLastError()) ? FileStatus::kMissing : FileStatus::kError;
}

bool readFile(const std::string& path, std::string* contents, std::string* error) {
  HANDLE file = CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = describeWindowsError("open " + path, GetLastError());
    return false;
  }
  std::string data;
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
      *error = describeWindowsError("read " + path, GetLastError());
      CloseHandle(file);
      return false;
    }
    if (n == 0) break;
    data.append(buffer, n);
  }
  CloseHandle(file);
  *contents = std::move(data);
  return true;
}

bool replaceFile(const std::string& path, const std::string& contents, std::string* error) {
  std::string temporary = path + ".tmp";
  std::wstring wideTemporary = toWide(temporary);
  // Windows has no permission bits to set here: a file created in the
  // user's folder is the user's.
  HANDLE file = CreateFileW(wideTemporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = describeWindowsError("create " + temporary, GetLastError());
    return false;
  }
  size_t done = 0;
  bool ok = true;
  while (ok && done < contents.size()) {
    DWORD n = 0;
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(contents.size() - done, 1 << 20));
    ok = WriteFile(file, contents.data() + done, chunk, &n, nullptr) != 0;
    done += n;
  }
  if (ok) ok = FlushFileBuffers(file) != 0;
  DWORD lastError = GetLastError();
  CloseHandle(file);
  if (!ok) {
    *error = describeWindowsError("write " + temporary, lastError);
    DeleteFileW(wideTemporary.c_str());
    return false;
  }
  if (!MoveFileExW(wideTemporary.c_str(), toWide(path).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *error = describeWindowsError("replace " + path, GetLastError());
    DeleteFileW(wideTemporary.c_str());
    return false;
  }
  return true;
}

bool isRegularFile(const std::string& path) { return isRegularFile(toWide(path)); }

bool isAbsolutePath(const std::string& path) {
  // "C:\x" or "C:/x", and "\\server\share" or "\\?\..."; "\x" and "C:x"
  // depend on the current drive or its folder.
  bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
               path[1] == ':' && (path[2] == '\\' || path[2] == '/');
  bool share = path.size() >= 2 && (path[0] == '\\' || path[0] == '/') &&
               (path[1] == '\\' || path[1] == '/');
  return drive || share;
}

const char kEnvironmentInterpreter[] = "Scripts\\python.exe";

std::string quoteForShell(const std::string& path) {
  // A Windows path cannot hold a double quote, so quoting is all it takes.
  return "\"" + path + "\"";
}

std::string currentDirectory() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return "";
  std::wstring wide(n, L'\0');
  n = GetCurrentDirectoryW(n, wide.data());
  wide.resize(n);
  return toUtf8(wide);
}

std::string hostName() {
  // The NetBIOS name is the one Explorer and the Settings app show.
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &size)) return "";
  return toUtf8(std::wstring(name, size));
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  std::string path = folder;
  if (path.back() != '\\' && path.back() != '/') path += '\\';
  return path + name;
}

std::string environmentVariable(const char* name) {
  std::wstring wideName = toWide(name);
  DWORD n = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (n == 0) return "";
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wideName.c_str(), value.data(), n);
  value.resize(n);
  return toUtf8(value);
}

std::vector<std::string> findOnSearchPath(const std::string& name) {
  std::vector<std::string> found;
  if (name.find_first_of("\\/:") != std::string::npos) return found;
  std::string pathExt = environmentVariable("PATHEXT");
  if (pathExt.empty()) pathExt = ".COM;.EXE;.BAT;.CMD";
  std::vector<std::string> extensions;
  for (const std::string& ext : split(pathExt, ';')) {
    if (!ext.empty()) extensions.push_back(ext);
  }
  // A name that already carries an executable extension is tried as it is.
  std::vector<std::string> names;
  for (const std::string& ext : extensions) {
    if (endsWithIgnoringCase(name, ext)) names.push_back(name);
  }
  if (names.empty()) {
    for (const std::string& ext : extensions) names.push_back(name + ext);
  }
  // Only the folders PATH names: unlike the Windows search functions, never
  // the current directory first.
  for (const std::string& dir : split(environmentVariable("PATH"), ';')) {
    if (dir.empty()) continue;
    std::string base = dir;
    if (base.back() != '\\' && base.back() != '/') base += '\\';
    for (const std::string& candidate : names) {
      if (isRegularFile(toWide(base + candidate))) {
        found.push_back(base + candidate);
        break;
      }
    }
  }
  return found;
}

int64_t secondsNow() { return static_cast<int64_t>(time(nullptr)); }

LocalTime localTime(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm parts;
  localtime_s(&parts, &t);
  // The local fields read as if they were UTC, minus the moment itself.
  struct tm asUtc = parts;
  int offset = static_cast<int>(_mkgmtime(&asUtc) - t);
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
          parts.tm_hour,        parts.tm_min,     parts.tm_sec, offset};
}

Command browserCommand(const std::string& url) {
  // The full path, so no rundll32 in the working directory is picked up.
  wchar_t system[MAX_PATH];
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  std::string rundll = (n > 0 && n < MAX_PATH ? toUtf8(std::wstring(system, n)) + "\\" : "") +
                       "rundll32.exe";
  return {rundll, {"url.dll,FileProtocolHandler", url}};
}

void allowQuickRebind(std::uintptr_t socketHandle) {
  // On Windows SO_REUSEADDR would let another program take the port from
  // under us; exclusive use is the safe form.
  BOOL on = TRUE;
  setsockopt(static_cast<SOCKET>(socketHandle), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
             reinterpret_cast<const char*>(&on), sizeof on);
}

void closeSocket(std::uintptr_t socketHandle) { closesocket(static_cast<SOCKET>(socketHandle)); }

size_t sendWithoutWaiting(std::uintptr_t socketHandle, const char* data, size_t size) {
  // Windows has no flag for one send that must not wait: the socket's own
  // non-blocking mode makes a full buffer fail with WSAEWOULDBLOCK.
  int n = send(static_cast<SOCKET>(socketHandle), data,
               static_cast<int>(std::min<size_t>(size, INT_MAX)), 0);
  return n == SOCKET_ERROR ? 0 : static_cast<size_t>(n);
}

}  // namespace platform
