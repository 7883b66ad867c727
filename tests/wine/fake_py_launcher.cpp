// A stand-in for py.exe, the Python launcher for Windows, in the tests under
// wine. Like the real one it does not run scripts itself: it starts the
// interpreter it finds (here python.exe in the folder "python" beside it)
// with the same arguments as a child, hands on its standard handles, waits,
// and exits with the child's status. The child runs in a job object that
// kills it when the job's last handle closes, so ending py.exe, as a stop
// does, ends the interpreter too.
#include <windows.h>

#include <string>

namespace {

std::wstring folderOfThisProgram() {
  wchar_t path[4096];
  DWORD n = GetModuleFileNameW(nullptr, path, 4096);
  std::wstring full(path, n);
  size_t slash = full.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"." : full.substr(0, slash);
}

// Everything after the program's own name on the command line, as given.
std::wstring argumentsAsGiven() {
  const wchar_t* line = GetCommandLineW();
  bool quoted = false;
  for (; *line && (quoted || (*line != L' ' && *line != L'\t')); ++line) {
    if (*line == L'"') quoted = !quoted;
  }
  return line;
}

int fail(const char* what) {
  char text[256];
  wsprintfA(text, "fake py: %s failed (error %lu)\r\n", what, GetLastError());
  DWORD written;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, lstrlenA(text), &written, nullptr);
  return 103;
}

}  // namespace

int wmain() {
  std::wstring python = folderOfThisProgram() + L"\\python\\python.exe";
  std::wstring commandLine = L"\"" + python + L"\"" + argumentsAsGiven();

  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) return fail("CreateJobObject");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return fail("SetInformationJobObject");
  }

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child;
  // Suspended until it is in the job, so that no part of it runs outside.
  if (!CreateProcessW(python.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                      nullptr, nullptr, &startup, &child)) {
    return fail("CreateProcess");
  }
  if (!AssignProcessToJobObject(job, child.hProcess)) {
    TerminateProcess(child.hProcess, 1);
    return fail("AssignProcessToJobObject");
  }
  ResumeThread(child.hThread);
  CloseHandle(child.hThread);
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(child.hProcess, &code);
  return static_cast<int>(code);
}
