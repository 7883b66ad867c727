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
// A process that this one did not start, such as a bot that an earlier
// launcher left running, can be taken over by its pid and start time
// (adoptProcess): it is then waited for and terminated as a child is, but
// where the system gives the exit code of its own children alone (POSIX), its
// end comes without one.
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
  // ended (a process taken over on POSIX: with neither a code nor a signal).
  // Call once, from one thread.
  Exit wait();

  // Whether the system lets this launcher end the process; false and the
  // reason in *error when it would refuse (a process of another user, or
  // one started elevated while this launcher is not). Sends nothing.
  bool mayEnd(std::string* error) const;

  // Asks the process to end as Ctrl+C would, so that it can finish what
  // it does: on POSIX SIGINT to its process group (to it alone for a
  // process taken over that leads no group); on Windows CTRL_C_EVENT to
  // its console, through the launcher's own program run as a short-lived
  // helper (console_ctrl.h), which refuses a console that processes other
  // than this one and those it started share. Returns false and the reason
  // in *error when the request could not be made.
  bool askToEnd(std::string* error);

  // Forced termination: on POSIX SIGKILL to its process group (to it alone
  // for a process taken over that leads no group), on Windows of the process
  // with exit code kTerminatedCode. Does nothing, and succeeds, once wait()
  // has released the child, so a recycled process id is never hit; nor, for
  // a process taken over, once its pid has passed to another process.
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

// Takes over process `pid`, which may be another's child, if it is still
// the process that started at `startTime`, and a process rather than one
// thread of another; nothing otherwise. A process that this launcher may
// not end is taken over all the same (mayEnd says so): it still runs, and
// must not be started twice. Its end is awaited without polling where the
// system can wait on a process that is not its child (Linux 5.3's pidfd;
// Windows' process handle), elsewhere by looking once a second.
std::shared_ptr<ChildProcess> adoptProcess(int pid, uint64_t startTime);

// Starts a program that nobody waits for; its standard streams go to the null
// device and any failure is ignored. Leaves no zombie behind.
void startDetached(const std::string& program,
                   const std::vector<std::string>& arguments);

}  // namespace platform

#endif  // KESTREL_PLATFORM_PROCESS_H_
