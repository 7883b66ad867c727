#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string_view>
#include <thread>

#include "platform/mutex.h"
#include "platform/posix_error.h"
#include "platform/proc_stat.h"
#include "platform/spawn_posix.h"
#include "platform/system.h"

extern char** environ;

namespace platform {

struct PipeReader::Native {
  int fd;
};

PipeReader::PipeReader(std::unique_ptr<Native> native)
    : native_(std::move(native)) {}

PipeReader::~PipeReader() { close(native_->fd); }

size_t PipeReader::read(char* buffer, size_t capacity) {
  for (;;) {
    ssize_t n = ::read(native_->fd, buffer, capacity);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return 0;
  }
}

// Signals go to the process group the child leads.
struct ChildProcess::Native {
  pid_t pid;
  uint64_t startTime = 0;
  Mutex mu;
  // waitpid has reaped the pid
  bool released GUARDED_BY(mu) = false;
};

ChildProcess::ChildProcess(std::unique_ptr<Native> native)
    : native_(std::move(native)) {}

ChildProcess::~ChildProcess() = default;

int ChildProcess::pid() const { return native_->pid; }

uint64_t ChildProcess::startTime() const { return native_->startTime; }

std::optional<uint64_t> processStartTime(int pid) {
  StatLine line;
  if (!readStat(pid, &line) || !alive(line)) return std::nullopt;
  return line.startTicks;
}

std::string bootId() {
  std::string text, error;
  if (!readFile("/proc/sys/kernel/random/boot_id", &text, &error)) return "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

ChildProcess::Exit ChildProcess::wait() {
  // Wait without reaping first: while the zombie exists its pid cannot be
  // reused, so terminate() can still send its signal safely.
  siginfo_t info;
  while (waitid(P_PID, native_->pid, &info, WEXITED | WNOWAIT) < 0 &&
         errno == EINTR) {
  }
  MutexLock lock(native_->mu);
  int status = 0;
  pid_t reaped;
  while ((reaped = waitpid(native_->pid, &status, 0)) < 0 && errno == EINTR) {
  }
  native_->released = true;
  Exit exit;
  if (reaped < 0) return exit;
  if (WIFEXITED(status)) exit.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) exit.signal = WTERMSIG(status);
  return exit;
}

namespace {

// Sends `signal` to the process and its group. True when sent, or when there is no longer anything to send
// it to; false and the system's reason in *error when refused.
bool sendSignal(ChildProcess::Native& native, int signal, std::string* error)
    REQUIRES(native.mu) {
  if (native.released) return true;
  // A child unreaped keeps its pid, and so its group's id, from passing to
  // another process: wait() reaps it under the same lock.
  if (kill(-native.pid, signal) == 0) return true;
  // A bot that left its group (a daemon's setsid) is still signalled
  // itself.
  if (kill(native.pid, signal) == 0 || errno == ESRCH) return true;
  if (error) *error = strerror(errno);
  return false;
}

}  // namespace

bool ChildProcess::askToEnd(std::string* error) {
  MutexLock lock(native_->mu);
  return sendSignal(*native_, SIGINT, error);
}

bool ChildProcess::terminate(std::string* error) {
  MutexLock lock(native_->mu);
  return sendSignal(*native_, SIGKILL, error);
}

bool makePipe(int fds[2], std::string* error) {
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *error = describePosixError("pipe", errno);
    return false;
  }
#ifdef F_SETPIPE_SZ
  // A roomier pipe lets a bot print on while the pump batches its reads.
  // Best effort: the system may refuse the size.
  fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
#endif
  return true;
}

namespace {

std::vector<char*> argumentVector(const std::string& program,
                                  const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// The launcher's environment with each default added where it is unset or
// empty. The strings live in *storage.
std::vector<char*> environmentWith(const EnvironmentDefaults& defaults,
                                   std::vector<std::string>* storage) {
  std::vector<char*> env;
  for (char** entry = environ; *entry; ++entry) {
    bool replaced = false;
    for (const auto& [name, value] : defaults) {
      std::string prefix = name + "=";
      // An empty value is no setting at all; the default takes its place.
      replaced = replaced || std::string_view(*entry) == prefix;
    }
    if (!replaced) env.push_back(*entry);
  }
  for (const auto& [name, value] : defaults) {
    const char* current = getenv(name.c_str());
    if (current == nullptr || *current == '\0') storage->push_back(name + "=" + value);
  }
  for (std::string& added : *storage) env.push_back(added.data());
  env.push_back(nullptr);
  return env;
}

}  // namespace

int spawn(pid_t* pid, const std::string& program,
          const std::vector<std::string>& arguments, const std::string& dir,
          const EnvironmentDefaults& defaults, int in, int out, int err, bool ownGroup) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

  // As a terminal starts a program, whatever the launcher inherited or set
  // for itself: it ignores SIGPIPE, and one started from a script
  // (`./kestrel-launcher &`) inherits SIGINT ignored, which a Python bot
  // would take to mean that no KeyboardInterrupt is wanted.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaultSignals;
  sigfillset(&defaultSignals);
  posix_spawnattr_setsigdefault(&attributes, &defaultSignals);
  sigset_t noneBlocked;
  sigemptyset(&noneBlocked);
  posix_spawnattr_setsigmask(&attributes, &noneBlocked);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  // A group of its own: a Ctrl+C typed at the launcher's terminal, which
  // signals the terminal's foreground group, never reaches a bot, and what
  // a bot starts is asked to end, or ended, with it.
  if (ownGroup) {
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, flags);

  std::vector<char*> argv = argumentVector(program, arguments);
  std::vector<std::string> added;
  std::vector<char*> env = environmentWith(defaults, &added);
  int result = posix_spawn(pid, program.c_str(), &actions, &attributes,
                           argv.data(), env.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return result;
}

bool startChild(const std::string& program,
                const std::vector<std::string>& arguments,
                const std::string& workingDirectory,
                const EnvironmentDefaults& defaults, StartedChild* started,
                std::string* error) {
  int nullIn = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (nullIn < 0) {
    *error = describePosixError("open /dev/null", errno);
    return false;
  }
  int out[2], err[2];
  if (!makePipe(out, error)) {
    close(nullIn);
    return false;
  }
  if (!makePipe(err, error)) {
    close(nullIn);
    close(out[0]);
    close(out[1]);
    return false;
  }
  pid_t pid;
  int result = spawn(&pid, program, arguments, workingDirectory, defaults,
                     nullIn, out[1], err[1], true);
  close(nullIn);
  close(out[1]);
  close(err[1]);
  if (result != 0) {
    close(out[0]);
    close(err[0]);
    *error = describePosixError("start " + program, result);
    return false;
  }
  auto native = std::make_unique<ChildProcess::Native>();
  native->pid = pid;
  // Read before anyone waits for the child, so that even one that ended at
  // once is still there to be read.
  StatLine stat;
  if (readStat(pid, &stat)) native->startTime = stat.startTicks;
  started->process = std::make_shared<ChildProcess>(std::move(native));
  started->standardOutput = std::make_unique<PipeReader>(
      std::make_unique<PipeReader::Native>(PipeReader::Native{out[0]}));
  started->standardError = std::make_unique<PipeReader>(
      std::make_unique<PipeReader::Native>(PipeReader::Native{err[0]}));
  return true;
}

void startDetached(const std::string& program,
                   const std::vector<std::string>& arguments) {
  int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) return;
  pid_t pid;
  int result = spawn(&pid, program, arguments, "", {}, devNull, devNull, devNull, false);
  close(devNull);
  if (result != 0) return;
  // Reaping it is all the waiting there is; nobody looks at the result.
  std::thread([pid] {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace platform
