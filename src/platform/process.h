// Child processes, the platform's half of bot supervision.
//
// A child is started with its standard input on the null device and its
// standard output and error on two pipes whose read ends the caller keeps.
// It inherits those three streams and no other descriptor or handle, so a bot
// that outlives the launcher never holds the listening socket, and one bot
// never holds the other's pipes open.
//
// Each child gets what Ctrl+C is sent to apart from the launcher's: on POSIX
// a process group of its own (in the launcher's session), on Windows a
// console of its own without a window. So a Ctrl+C typed at the launcher,
// or the close of its window, no longer reaches the bots, and asking one
// child to end, or ending it by force, reaches every process it started and
// nothing else.
//
// Thread safety: a ChildProcess may be waited for on one thread while any
// other thread asks it to end or terminates it.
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
  // ended. Call once, from one thread.
  Exit wait();

  // Asks the process to end as Ctrl+C would, so that it can finish what
  // it does: on POSIX SIGINT to its process group; on Windows CTRL_C_EVENT to
  // its console, through the launcher's own program run as a short-lived
  // helper (console_ctrl.h), which refuses a console that processes other
  // than this one and those it started share. Returns false and the reason
  // in *error when the request could not be made.
  bool askToEnd(std::string* error);

  // Forced termination: on POSIX SIGKILL to its process group, on Windows
  // of the process with exit code kTerminatedCode. Does nothing, and
  // succeeds, once wait() has released the child, so a recycled process id
  // is never hit.
  // Returns false and the reason in *error (when given) when the system
  // refused.
  bool terminate(std::string* error = nullptr);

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

// The system's current boot, where start times count from it (Linux: the
// kernel's boot_id); empty where they are absolute (Windows) or the system
// does not say. A start time is only comparable within one boot.
std::string bootId();

// Starts a program that nobody waits for; its standard streams go to the null
// device and any failure is ignored. Leaves no zombie behind.
void startDetached(const std::string& program,
                   const std::vector<std::string>& arguments);

}  // namespace platform

#endif  // KESTREL_PLATFORM_PROCESS_H_
