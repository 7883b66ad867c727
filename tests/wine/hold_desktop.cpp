// Holds wine's desktop for the length of the Windows tests. Wine starts its
// desktop (explorer.exe /desktop) for the first program that needs it and
// ends it two seconds after the last one has gone; a program that starts
// while it ends fails to initialize. Run once before the tests, this keeps
// one program on the desktop until the wine server is ended.
#include <windows.h>

int main() {
  // Attaches this process to the desktop, starting it if need be.
  GetDesktopWindow();
  Sleep(INFINITE);
  return 0;
}
