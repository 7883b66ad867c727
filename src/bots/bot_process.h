// The two supervised bots: starting and stopping their child processes,
// copying everything they print into the activity log, and noticing their
// end.
//
// startBot and stopBot may be called for either bot from any thread at any
// time. They never fail with an exception: refusals and failures come back
// as the result message for the user.
//
// Lock order: a bot's mu, then the activity log's locks (the bot operations
// log while holding mu). The two bots never share a lock.
#ifndef KESTREL_BOTS_BOT_PROCESS_H_
#define KESTREL_BOTS_BOT_PROCESS_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "core/thread_annotations.h"
#include "platform/process.h"

struct BotProcess {
  BotProcess(std::string name, std::string script)
      : Name(std::move(name)), Script(std::move(script)) {}

  const std::string Name;    // also the source tag of its output lines
  const std::string Script;  // relative to the working directory

  std::mutex mu;
  // True from a successful start until a stop or the end of the process.
  // Written under mu; read without it, so that the status never waits for a
  // start or stop in progress.
  std::atomic<bool> Running = false;
  // The child of the latest run, kept after it ends.
  std::shared_ptr<platform::ChildProcess> Cmd GUARDED_BY(mu);
};

extern BotProcess kestrel;
extern BotProcess osprey;

std::string startBot(BotProcess& bot);
std::string stopBot(BotProcess& bot);

// The output pump: reads `stream` to its end and adds each line to the
// activity log under `source`.
void streamLog(const std::string& source, platform::PipeReader& stream);

#endif  // KESTREL_BOTS_BOT_PROCESS_H_
