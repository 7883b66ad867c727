// Runs a program with Ctrl+C ignored, as `start /b` or a script's
// background start does on Windows, in the black-box tests under wine: the
// ignoring is inherited by the program and, unless it undoes it, by every
// process it starts. Run as `ctrl-c-ignored PROGRAM [ARGUMENTS...]`; waits
// for the program and exits with its status.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  // The tests' arguments hold no quote.
  std::wstring commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += L' ';
    commandLine += L'"' + std::wstring(argv[i]) + L'"';
  }
  SetConsoleCtrlHandler(nullptr, TRUE);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  if (!CreateProcessW(argv[1], commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &info)) {
    return 3;
  }
  CloseHandle(info.hThread);
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(info.hProcess, &code);
  return static_cast<int>(code);
}
