#include "platform/system.h"

#include <errno.h>
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <climits>

#include "platform/posix_error.h"

namespace platform {

std::string describePosixError(const std::string& what, int error) {
  return what + ": " + strerror(error);
}

namespace {

// write may take only part of the data: if 4 of 10 bytes go out, the next pass offers the
// remaining 6 from offset 4. On false, errno still holds the cause for the caller's message.
bool writeAll(int fd, const std::string& contents) {
  size_t done = 0;
  while (done < contents.size()) {
    ssize_t n = write(fd, contents.data() + done, contents.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The folder whose entry a rename changes: "a" gives ".", "/a" gives "/" and "/x/a" gives "/x".
std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

void prepareProcess() {
  // Every open dashboard holds a socket; the usual soft limit of 1024 would
  // refuse the thousandth.
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  signal(SIGPIPE, SIG_IGN);
#ifdef __GLIBC__
  // A bot's long lines pass through buffers of a mebibyte. glibc raises its
  // threshold for mapping a block of its own to the size of the largest one
  // freed, so that after one long line every long line goes to a heap arena,
  // and each thread's arena keeps what it once held: the launcher would stay
  // at its highest size for good. A fixed threshold gives long lines back
  // when they go, and two arenas bound what the threads keep between them.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_ARENA_MAX, 2);
#endif
}

int consoleProcessCount() { return 0; }

bool inputIsConsole() { return isatty(STDIN_FILENO) == 1; }

FileStatus fileStatus(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return FileStatus::kExists;
  // Only ENOENT means missing. A folder that may not be searched, for example, gives kError, so a
  // caller can tell "absent" from "could not look".
  return errno == ENOENT ? FileStatus::kMissing : FileStatus::kError;
}

bool readFile(const std::string& path, std::string* contents,
              std::string* error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = describePosixError("open " + path, errno);
    return false;
  }
  // Collected locally, so *contents stays untouched when a read fails halfway.
  std::string data;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = describePosixError("read " + path, errno);
      close(fd);
      return false;
    }
    data.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  *contents = std::move(data);
  return true;
}

bool replaceFile(const std::string& path, const std::string& contents,
                 std::string* error) {
  std::string temporary = path + ".tmp";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                0600);
  if (fd < 0) {
    *error = describePosixError("create " + temporary, errno);
    return false;
  }
  // A temporary file left by an earlier crash may carry other permissions.
  fchmod(fd, 0600);
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on a file whose bytes were never stored.
  if (!writeAll(fd, contents) || fsync(fd) != 0) {
    *error = describePosixError("write " + temporary, errno);
    close(fd);
    unlink(temporary.c_str());
    return false;
  }
  // close can still report a delayed write error, so the old file is not replaced until it
  // succeeds.
  if (close(fd) != 0) {
    *error = describePosixError("write " + temporary, errno);
    unlink(temporary.c_str());
    return false;
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    *error = describePosixError("replace " + path, errno);
    unlink(temporary.c_str());
    return false;
  }
  // Make the rename itself durable.
  int dir = open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new file is already in place here, so a failure to sync the folder does not turn the
  // result into false.
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

bool isRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isAbsolutePath(const std::string& path) { return !path.empty() && path.front() == '/'; }

const char kEnvironmentInterpreter[] = "bin/python";

std::string quoteForShell(const std::string& path) {
  // Inside single quotes nothing is special but the quote itself, which is
  // closed, escaped and opened again.
  std::string quoted = "'";
  // For example, it's becomes 'it'\''s'.
  for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string currentDirectory() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return "";
  return buffer;
}

std::string hostName() {
  char buffer[256] = {};
  // The last byte is held back and stays zero, so even a truncated name is terminated.
  if (gethostname(buffer, sizeof buffer - 1) != 0) return "";
  return buffer;
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  std::string path = folder;
  if (path.back() != '/') path += '/';
  return path + name;
}

std::string environmentVariable(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

std::vector<std::string> findOnSearchPath(const std::string& name) {
  std::vector<std::string> found;
  if (name.find('/') != std::string::npos) return found;
  std::string path = environmentVariable("PATH");
  size_t start = 0;
  // With "/usr/bin::/bin" (14 characters) the entries start at 0, 9 and 10; the second is empty
  // and skipped, and the last sets start to 15, which ends the loop.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    start = end + 1;
    // An empty entry would mean the current directory to a shell; here the
    // current directory counts only when the path names it.
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    struct stat st;
    // Folders can pass the X_OK check too, hence the test for a regular file.
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      found.push_back(candidate);
    }
  }
  return found;
}

int64_t secondsNow() { return static_cast<int64_t>(time(nullptr)); }

LocalTime localTime(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm parts;
  localtime_r(&t, &parts);
  // tm counts years from 1900 and months from 0, so 124 and 2 mean March 2024. tm_gmtoff is
  // positive east of UTC: 3600 for one hour ahead.
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
          parts.tm_hour,        parts.tm_min,     parts.tm_sec,
          static_cast<int>(parts.tm_gmtoff)};
}

Command browserCommand(const std::string& url) {
#ifdef __APPLE__
  return {"/usr/bin/open", {url}};
#else
  std::vector<std::string> openers = findOnSearchPath("xdg-open");
  return {openers.empty() ? "xdg-open" : openers.front(), {url}};
#endif
}

void allowQuickRebind(std::uintptr_t socketHandle) {
  int on = 1;
  // Takes effect only if set before the socket is bound.
  setsockopt(static_cast<int>(socketHandle), SOL_SOCKET, SO_REUSEADDR, &on,
             sizeof on);
}

void closeSocket(std::uintptr_t socketHandle) { close(static_cast<int>(socketHandle)); }

size_t sendWithoutWaiting(std::uintptr_t socketHandle, const char* data, size_t size) {
  int flags = MSG_DONTWAIT;
#ifdef MSG_NOSIGNAL
  // Where this flag does not exist, the SIGPIPE ignored in prepareProcess keeps a closed peer from
  // ending the process.
  flags |= MSG_NOSIGNAL;
#endif
  for (;;) {
    ssize_t n = send(static_cast<int>(socketHandle), data, size, flags);
    if (n >= 0) return static_cast<size_t>(n);
    // A full send buffer and a broken connection both end here as 0; only an interrupted call is
    // repeated.
    if (errno != EINTR) return 0;
  }
}

}  // namespace platform
