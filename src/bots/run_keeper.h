// What keeps a bot's run, as the bots see it: who it keeps, what the bot
// prints and how it ended, handed over in order, and the end the launcher
// asks for. Behind it is the run's keeper process (platform/keeper.h), or,
// where the system has none, the launcher's own child; a test gives a
// stand-in.
#ifndef KESTREL_BOTS_RUN_KEEPER_H_
#define KESTREL_BOTS_RUN_KEEPER_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/keeper.h"
#include "platform/keeper_codec.h"

// One run. next() on the run's one thread; the rest on any thread.
class RunKeeper {
 public:
  virtual ~RunKeeper() = default;

  // Who it keeps.
  virtual const platform::KeeperHello& hello() const = 0;

  // Blocks until it says more, and appends that (KeeperOutput and then one
  // KeeperEnd, in the order the bot printed and ended) to *messages. False
  // when nothing more will come: after the end, or when the keeper is gone
  // without saying it.
  virtual bool next(std::vector<platform::KeeperMessage>* messages) = 0;

  // Asks the run to end as Ctrl+C would, forced after `timeout` (0: at
  // once) even if nobody asks again. False and the reason when it cannot be
  // asked.
  virtual bool askToEnd(std::chrono::seconds timeout, std::string* error) = 0;
  // Ends the run, and all it started, by force now.
  virtual bool force(std::string* error) = 0;

  // What it said up to `taken.seq` has been taken, but for its pending
  // bytes (the start of a line not yet whole): it need not keep the rest
  // any more. Taking the end lets the keeper go.
  virtual void acknowledge(const platform::KeeperAcknowledged& taken) = 0;
};

// Starts runs and reaches those that earlier launchers started.
class Keepers {
 public:
  virtual ~Keepers() = default;

  // Starts `order`'s bot under a keeper of its own. Nothing, and the reason
  // in *error, when it could not be started.
  virtual std::shared_ptr<RunKeeper> start(const platform::KeeperOrder& order,
                                           std::string* error) = 0;

  // The keeper of run `runId`, still keeping it; or, its keeper gone, what
  // it left in `endFile`; nothing when neither is there.
  virtual std::shared_ptr<RunKeeper> reach(const std::string& runId,
                                           const std::string& endFile) = 0;
};

#endif  // KESTREL_BOTS_RUN_KEEPER_H_
