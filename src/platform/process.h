// Child processes, the platform's half of bot supervision.
//
// A child is started with its standard input on the null device and its
// standard output and error on two pipes whose read ends the caller keeps.
// It inherits those three streams and no other descriptor or handle, so a bot
// that outlives the launcher never holds the listening socket, and one bot
// never holds the other's pipes open.
//
// A process that this one did not start, such as a bot that an earlier
// launcher left running, can be taken over by its pid and start time
// (adoptProcess): it is then waited for and terminated as a child is, but
// where the system gives the exit code of its own children alone (POSIX), its
// end comes without one.
//
// Thread safety: a ChildProcess may be waited for on one thread while any
// other thread terminates it.
#ifndef KESTREL_PLATFORM_PROCESS_H_
#define KESTREL_PLATFORM_PROCESS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// The read end of a pipe from a child.
class PipeReader {
 public:
  struct Native;
  explicit PipeReader(std::unique_ptr<Native> native);
  ~PipeReader();
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  // Blocks until some bytes arrive; returns how many, or 0 at the end of the
  // stream or on a read error.
  size_t read(char* buffer, size_t capacity);

 private:
  std::unique_ptr<Native> native_;
};

class ChildProcess {
 public:
  struct Native;
  explicit ChildProcess(std::unique_ptr<Native> native);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  static constexpr int kTerminatedCode = 1;

  int pid() const;

  // When the process started, as processStartTime() says.
  uint64_t startTime() const;

  // How a child ended: its exit code, or on POSIX the signal that ended it.
  struct Exit {
    std::optional<int> code;
    std::optional<int> signal;
  };

  // Blocks until the child has ended, then releases it and says how it
  // ended (a process taken over on POSIX: with neither a code nor a signal).
  // Call once, from one thread.
  Exit wait();

  // Forced termination of this one process (on Windows with exit code
  // kTerminatedCode). Does nothing once wait() has released the child, so a
  // recycled process id is never hit; nor, for a process taken over, once
  // its pid has passed to another process. Failures are ignored.
  void terminate();

 private:
  std::unique_ptr<Native> native_;
};

struct StartedChild {
  std::shared_ptr<ChildProcess> process;
  std::unique_ptr<PipeReader> standardOutput;
  std::unique_ptr<PipeReader> standardError;
};

// Variables a child gets on top of the launcher's environment, each only
// where the launcher's own leaves it unset or empty.
using EnvironmentDefaults = std::vector<std::pair<std::string, std::string>>;

// Starts `program` with `arguments` (not including the program itself) in
// `workingDirectory` (empty: the launcher's own), with the launcher's
// environment plus `defaults`. Returns false and describes the failure in
// *error when the child could not be started.
bool startChild(const std::string& program,
                const std::vector<std::string>& arguments,
                const std::string& workingDirectory,
                const EnvironmentDefaults& defaults, StartedChild* started,
                std::string* error);

// When process `pid` started, as the system counts it (Linux: clock ticks
// since the system booted; Windows: 100-ns units since 1601), which tells it
// from a later process given the same pid; nothing when no such process runs.
// A process that has ended counts as none, also while it waits to be reaped.
std::optional<uint64_t> processStartTime(int pid);

// Takes over process `pid`, which may be another's child, if it is still
// the process that started at `startTime`; nothing otherwise. Its end is
// awaited without polling where the system can wait on a process that is not
// its child (Linux 5.3's pidfd; Windows' process handle), elsewhere by
// looking once a second.
std::shared_ptr<ChildProcess> adoptProcess(int pid, uint64_t startTime);

// Starts a program that nobody waits for; its standard streams go to the null
// device and any failure is ignored. Leaves no zombie behind.
void startDetached(const std::string& program,
                   const std::vector<std::string>& arguments);

}  // namespace platform

#endif  // KESTREL_PLATFORM_PROCESS_H_
