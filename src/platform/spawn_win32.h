// Starting a program, for the Win32 half of the platform layer only: the
// bots' children and their keepers start the same way.
#ifndef KESTREL_PLATFORM_SPAWN_WIN32_H_
#define KESTREL_PLATFORM_SPAWN_WIN32_H_

#include <windows.h>

#include <string>
#include <vector>

#include "platform/process.h"

namespace platform {

// Handles closed when it goes, but those handed over with release().
class HandleList {
 public:
  HandleList() = default;
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;
  ~HandleList();
  HANDLE add(HANDLE h);
  HANDLE release(HANDLE h);

 private:
  std::vector<HANDLE> handles_;
};

// Starts `program` with `in`, `out` and `err` as its standard streams and
// exactly those handles inherited, in `workingDirectory` (empty: this
// process's own), with this process's environment plus `defaults`. False
// and the reason in *error when Windows refused.
bool createProcess(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& workingDirectory, const EnvironmentDefaults& defaults,
                   HANDLE in, HANDLE out, HANDLE err, DWORD flags, PROCESS_INFORMATION* info,
                   std::string* error);

// The null device, inheritable.
HANDLE openNullDevice(DWORD access);

// A pipe whose write end a child inherits and whose read end stays here;
// both are closed by *handles unless released.
bool makePipe(HandleList* handles, HANDLE* readEnd, HANDLE* writeEnd, std::string* error);

// When `process` started, as processStartTime() says; 0 when Windows does
// not say.
uint64_t creationTime(HANDLE process);

}  // namespace platform

#endif  // KESTREL_PLATFORM_SPAWN_WIN32_H_
