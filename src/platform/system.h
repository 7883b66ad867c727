// The rest of what the launcher needs from its operating system: files, the
// executable search path, the environment, the clock and process-wide set-up.
// Paths and texts are UTF-8 on every platform.
#ifndef KESTREL_PLATFORM_SYSTEM_H_
#define KESTREL_PLATFORM_SYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Called once at start-up, before any thread or socket exists: lets the
// launcher keep a thousand dashboards open, gives freed large buffers back
// to the system, stops a closed pipe or socket from killing the process,
// and makes the console print UTF-8.
void prepareProcess();

// How many processes share the launcher's console window, the launcher
// included: 1 when Windows made the window for the launcher alone (it was
// started from Explorer) and will close it the moment the launcher ends;
// more when it runs in the window of a command prompt or a script; 0 when it
// has no console (output to pipes or files), and always on POSIX, where a
// terminal does not close with the program run in it.
int consoleProcessCount();

// Whether standard input is the console or terminal the user types into.
bool inputIsConsole();

enum class FileStatus { kExists, kMissing, kError };

// The answer of a file-status query (any kind of file counts as existing).
FileStatus fileStatus(const std::string& path);

// Reads the whole file. Returns false and describes the failure in *error.
bool readFile(const std::string& path, std::string* contents,
              std::string* error);

// Replaces `path` with `contents` as one step: the bytes are written to a
// temporary file beside it, flushed to disk and renamed over the old file, so
// a crash or a full disk never leaves a truncated file. The file is readable
// and writable by its owner alone. Returns false and describes the failure in
// *error; the old file is then unchanged.
bool replaceFile(const std::string& path, const std::string& contents,
                 std::string* error);

// Whether `path` is a file rather than a folder, following links.
bool isRegularFile(const std::string& path);

// Whether `path` names its place from the root (on Windows: from a drive or
// a network share) rather than from the working directory.
bool isAbsolutePath(const std::string& path);

// Where a Python virtual environment keeps its interpreter, relative to the
// environment's folder.
extern const char kEnvironmentInterpreter[];

// `path` quoted for the user's command line (a Windows command prompt, or a
// POSIX shell), so that a pasted command runs that program whatever
// characters its path holds.
std::string quoteForShell(const std::string& path);

// The working directory, or empty when it cannot be asked for.
std::string currentDirectory();

// This computer's name, as the user knows it; empty when it cannot be asked.
std::string hostName();

// `name` inside `folder`, joined with the system's separator; `name` alone
// when `folder` is empty.
std::string joinPath(const std::string& folder, const std::string& name);

// The value of an environment variable, or empty when unset.
std::string environmentVariable(const char* name);

// Looks `name` up on the executable search path the way the system's shell
// does, but never in a directory the path does not name. Returns every match,
// in the order the path names their folders; the shell would run the first.
std::vector<std::string> findOnSearchPath(const std::string& name);

struct LocalTime {
  int year, month, day, hour, minute, second;
  // Local time minus UTC at that moment, daylight saving included.
  int utcOffsetSeconds = 0;
};

// Seconds since the epoch, from the system clock.
int64_t secondsNow();
LocalTime localTime(int64_t seconds);

// The program and arguments that open `url` in the default web browser.
struct Command {
  std::string program;
  std::vector<std::string> arguments;
};
Command browserCommand(const std::string& url);

// Lets a restarted launcher bind its port at once while the old connections
// linger, without letting two listeners share it.
void allowQuickRebind(std::uintptr_t socketHandle);

// Closes a socket that no socket object owns.
void closeSocket(std::uintptr_t socketHandle);

// Sends as much of `data` as a connected socket in non-blocking mode takes at
// once, never waiting and never raising a signal. Returns how many bytes went
// out; 0 when none could, also when the connection has failed, which the
// next ordinary write or read on it then reports.
size_t sendWithoutWaiting(std::uintptr_t socketHandle, const char* data, size_t size);

}  // namespace platform

#endif  // KESTREL_PLATFORM_SYSTEM_H_
