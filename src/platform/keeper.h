// A bot's keeper: a small process of its own for each run, which starts the
// bot, holds its two output pipes and how it ended, and carries out the end
// a launcher asks for, so that a bot outlives the launcher that started it
// (closed, killed, crashed, updated) and never meets a pipe nobody reads.
//
// The keeper is the launcher's own program, run with kKeeperArgument. It
// starts the bot as startChild() does (process.h), reads both of its pipes
// all the time, and keeps what the bot printed until a launcher takes it:
// the last kSpoolBytes of it while no launcher is connected, the oldest
// dropped and counted past that. It asks the bot to end as Ctrl+C would
// when asked to, ends it by force at the timeout it was given (or when told
// to), and a forced end reaches every process the bot started, also after
// the bot itself has ended. After a Stop, nothing of the bot's tree remains
// when its end is said. Once the bot's tree has ended and its end is taken
// by a connected launcher, it ends too; with none connected, it first
// writes what it holds to `endFile`, whole, and ends.
//
// Launcher and keeper talk in the frames of keeper_codec.h over a channel
// that only the same user on the same computer can reach (Linux: a Unix
// socket whose peer's user is checked at both ends; Windows: a named pipe
// that only this user may open or add an instance to, remote clients
// refused, whose owner the launcher checks). The keeper speaks first, with
// its hello; one launcher at a time is connected, a new one taking the
// place of the old.
//
// On Windows the bot shares the keeper's console, which has no window and
// which the keeper sends Ctrl+C on, and runs in a job object, which a
// forced end ends whole.
#ifndef KESTREL_PLATFORM_KEEPER_H_
#define KESTREL_PLATFORM_KEEPER_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/keeper_codec.h"
#include "platform/process.h"

namespace platform {

inline constexpr char kKeeperArgument[] = "--keep-bot";
// What a keeper holds of the bot's output while no launcher takes it.
inline constexpr size_t kSpoolBytes = 16 * 1024 * 1024;

// What a keeper is started with.
struct KeeperOrder {
  std::string bot;     // the bot's selector
  std::string script;  // as the bot is named in `arguments`
  std::string folder;  // where the bot runs
  std::string runId;   // names the channel: letters and digits
  std::string endFile;
  std::string program;  // the interpreter
  std::vector<std::string> arguments;
  EnvironmentDefaults defaults;
};

// One launcher's connection to one keeper. receive() on one thread, send()
// and close() on any.
class KeeperChannel {
 public:
  struct Native;
  explicit KeeperChannel(std::unique_ptr<Native> native);
  ~KeeperChannel();
  KeeperChannel(const KeeperChannel&) = delete;
  KeeperChannel& operator=(const KeeperChannel&) = delete;

  // Blocks until bytes arrive and feeds them to *reader; false once the
  // connection has ended.
  bool receive(KeeperFrameReader* reader);
  // False when the keeper can no longer be told.
  bool send(const KeeperMessage& message);
  // Ends the connection and lets go of it; from then on receive() and
  // send() fail. Never while receive() waits on another thread.
  void close();

 private:
  std::unique_ptr<Native> native_;
};

// Starts a keeper of `order`, which starts the bot, and connects to it. False
// and the reason in *error when either could not be started.
bool startKeeper(const KeeperOrder& order, std::unique_ptr<KeeperChannel>* channel,
                 std::string* error);

// Connects to the keeper of run `runId`, if one of this user's listens;
// nothing otherwise.
std::unique_ptr<KeeperChannel> connectKeeper(const std::string& runId);

// Runs this process as a keeper when `argv` asks for one: its exit status.
std::optional<int> runKeeperIfAsked(int argc, char** argv);

}  // namespace platform

#endif  // KESTREL_PLATFORM_KEEPER_H_
