#include "platform/startup_shortcut.h"

#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cwchar>
#include <memory>

#include "platform/win32_text.h"

namespace platform {

namespace {

// The longest path Windows has, in UTF-16 units.
constexpr DWORD kLongestPath = 32768;

// COM for the length of one call: the callers are HTTP handler threads that
// come and go, and own no COM set-up of their own.
class ComScope {
 public:
  // Shell objects live in single-threaded apartments; OLE1 DDE is never used.
  ComScope()
      : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComScope() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

  // A thread that its owner already put in the other apartment model can
  // still use COM; only the uninitialising is then not ours to do.
  bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }
  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};

struct ComRelease {
  void operator()(IUnknown* object) const { object->Release(); }
};
template <class T>
using ComPointer = std::unique_ptr<T, ComRelease>;

// FormatMessage knows the text of most HRESULTs, those of Win32 errors too.
std::string describeResult(const std::string& what, HRESULT result) {
  return describeWindowsError(what, static_cast<unsigned long>(result));
}

bool startupFolder(DWORD flags, std::wstring* folder, std::string* error) {
  wchar_t* path = nullptr;
  HRESULT result = SHGetKnownFolderPath(FOLDERID_Startup, flags, nullptr, &path);
  if (SUCCEEDED(result)) *folder = path;
  // Freed on failure as well: the call may hand back an empty string then.
  CoTaskMemFree(path);
  if (FAILED(result)) {
    *error = describeResult("find the Startup folder", result);
    return false;
  }
  return true;
}

bool shortcutFile(DWORD flags, std::wstring* file, std::string* error) {
  std::wstring folder;
  if (!startupFolder(flags, &folder, error)) return false;
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  *file = folder + toWide(kStartupShortcutName);
  return true;
}

// Absolute, with backslashes, without "." or "..", in long rather than 8.3
// names where the file exists, and without a trailing separator below the
// root: the forms two spellings of one path share. Windows compares paths
// ignoring case, which is left to the comparison.
std::wstring normalisedPath(const std::wstring& path) {
  if (path.empty()) return path;
  std::wstring full(MAX_PATH, L'\0');
  DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n >= full.size()) {
    full.resize(n);
    n = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  }
  if (n == 0 || n >= full.size()) return path;
  full.resize(n);
  std::wstring longer(kLongestPath, L'\0');
  n = GetLongPathNameW(full.c_str(), longer.data(), kLongestPath);
  if (n > 0 && n < kLongestPath) full.assign(longer.data(), n);
  // "C:\" keeps its separator: "C:" alone means that drive's current folder.
  while (full.size() > 3 && full.back() == L'\\') full.pop_back();
  return full;
}

bool samePath(const std::wstring& a, const std::wstring& b) {
  std::wstring x = normalisedPath(a), y = normalisedPath(b);
  return CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(),
                              static_cast<int>(y.size()), TRUE) == CSTR_EQUAL;
}

bool removeShortcut(std::string* error) {
  std::wstring file;
  // Not made here when missing: a Startup folder that is not there holds
  // no shortcut to remove.
  if (!shortcutFile(KF_FLAG_DONT_VERIFY, &file, error)) return false;
  if (DeleteFileW(file.c_str())) return true;
  DWORD lastError = GetLastError();
  if (lastError == ERROR_FILE_NOT_FOUND || lastError == ERROR_PATH_NOT_FOUND) return true;
  *error = describeWindowsError("remove " + toUtf8(file), lastError);
  return false;
}

bool createShortcut(const std::string& program, const std::string& folder, std::string* error) {
  ComScope com;
  if (!com.usable()) {
    *error = describeResult("start COM", com.result());
    return false;
  }
  std::wstring file;
  // A new user profile may not have the folder yet.
  if (!shortcutFile(KF_FLAG_CREATE, &file, error)) return false;

  IShellLinkW* rawLink = nullptr;
  HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IShellLinkW, reinterpret_cast<void**>(&rawLink));
  if (FAILED(result)) {
    *error = describeResult("create a shortcut", result);
    return false;
  }
  ComPointer<IShellLinkW> link(rawLink);
  // Full paths: Windows starts the programs of the Startup folder from a
  // folder of its own choosing, where a relative path would lead elsewhere.
  // SetPath answers S_FALSE for a program that does not exist (yet); the
  // shortcut is still made.
  result = link->SetPath(normalisedPath(toWide(program)).c_str());
  if (SUCCEEDED(result)) result = link->SetWorkingDirectory(normalisedPath(toWide(folder)).c_str());
  if (SUCCEEDED(result)) result = link->SetDescription(L"Starts Kestrel Launcher when you log on");
  if (FAILED(result)) {
    *error = describeResult("fill in the shortcut to " + program, result);
    return false;
  }
  IPersistFile* rawPersist = nullptr;
  result = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&rawPersist));
  if (FAILED(result)) {
    *error = describeResult("save the shortcut", result);
    return false;
  }
  ComPointer<IPersistFile> persist(rawPersist);

  // Saved beside its final name and renamed over it, so that a save that
  // fails half-way leaves the old shortcut, or none, but never a broken one
  // for Windows to run at logon. The temporary name does not end in .lnk:
  // one left behind by a crash must not start a second launcher.
  std::wstring temporary = file + L".tmp";
  result = persist->Save(temporary.c_str(), TRUE);
  if (FAILED(result)) {
    DeleteFileW(temporary.c_str());
    *error = describeResult("save " + toUtf8(temporary), result);
    return false;
  }
  if (!MoveFileExW(temporary.c_str(), file.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD lastError = GetLastError();
    DeleteFileW(temporary.c_str());
    *error = describeWindowsError("replace " + toUtf8(file), lastError);
    return false;
  }
  return true;
}

}  // namespace

bool startupShortcutAvailable() { return true; }

std::string programPath() {
  // The call cuts a path that does not fit and says so only by filling the
  // buffer, so the buffer grows until the answer is shorter than it.
  for (DWORD size = MAX_PATH; size <= 2 * kLongestPath; size *= 2) {
    std::wstring path(size, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, path.data(), size);
    if (n == 0) return "";
    if (n < size) {
      path.resize(n);
      return toUtf8(path);
    }
  }
  return "";
}

std::string startupShortcutFile() {
  std::wstring file;
  std::string ignored;
  return shortcutFile(KF_FLAG_DONT_VERIFY, &file, &ignored) ? toUtf8(file) : "";
}

bool startupShortcutPointsAt(const std::string& program, const std::string& folder) {
  ComScope com;
  if (!com.usable()) return false;
  std::wstring file;
  std::string ignored;
  if (!shortcutFile(KF_FLAG_DONT_VERIFY, &file, &ignored)) return false;

  IShellLinkW* rawLink = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&rawLink)))) {
    return false;
  }
  ComPointer<IShellLinkW> link(rawLink);
  IPersistFile* rawPersist = nullptr;
  if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&rawPersist)))) {
    return false;
  }
  ComPointer<IPersistFile> persist(rawPersist);
  if (FAILED(persist->Load(file.c_str(), STGM_READ))) return false;

  std::wstring target(kLongestPath, L'\0');
  // S_FALSE: a shortcut to something that is no file, such as a shell folder.
  if (link->GetPath(target.data(), kLongestPath, nullptr, 0) != S_OK) return false;
  target.resize(wcsnlen(target.c_str(), target.size()));
  std::wstring startIn(kLongestPath, L'\0');
  if (FAILED(link->GetWorkingDirectory(startIn.data(), kLongestPath))) return false;
  startIn.resize(wcsnlen(startIn.c_str(), startIn.size()));
  return samePath(target, toWide(program)) && samePath(startIn, toWide(folder));
}

bool setStartupShortcut(bool on, const std::string& program, const std::string& folder,
                        std::string* error) {
  return on ? createShortcut(program, folder, error) : removeShortcut(error);
}

}  // namespace platform
