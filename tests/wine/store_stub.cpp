// A stand-in for the Microsoft Store's python.exe "app execution alias" in
// %LOCALAPPDATA%\Microsoft\WindowsApps, as it is when Python is not
// installed from the Store: it runs nothing, says so and exits with 9009.
#include <windows.h>

int main() {
  const char text[] =
      "Python was not found; run without arguments to install from the Microsoft Store, or "
      "disable this shortcut from Settings > Apps > Advanced app settings > App execution "
      "aliases.\r\n";
  DWORD written;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, sizeof text - 1, &written, nullptr);
  return 9009;
}
