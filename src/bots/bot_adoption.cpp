// Taking over, through their keepers, the runs that an earlier launcher in
// the same folder left running, or whose end came while no launcher ran.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "bots/bot_process.h"
#include "platform/system.h"

namespace {

// Whether `keeper` keeps the run that `recorded` names, for `bot`.
bool keepsRecordedRun(const RunKeeper& keeper, const RecordedRun& recorded,
                      const BotProcess& bot) {
  const platform::KeeperHello& hello = keeper.hello();
  return hello.runId == recorded.keeper && hello.bot == bot.Selector &&
         hello.script == bot.Script && hello.pid == recorded.pid;
}

}  // namespace

void Bots::adoptRecordedRuns() {
  RunRecord::Contents contents = record_.read();
  if (!contents.unreadable.empty()) {
    // Taken for no record, it would be rewritten without the runs it names,
    // and nothing would stop a second copy of them.
    log_.addLog("System", std::string("\xE2\x9D\x8C ") + kRunRecordFile +
                              " tidak bisa dibaca, dibiarkan apa adanya: " +
                              contents.unreadable);
    return;
  }
  for (const RecordedRun& recorded : contents.runs) {
    for (BotProcess& bot : bots_) {
      if (bot.Selector != recorded.selector || bot.Script != recorded.script) continue;
      // Only a keeper says for sure which process is the bot: a pid alone,
      // or a record from before keepers, may name anything by now.
      std::shared_ptr<RunKeeper> keeper;
      if (!recorded.keeper.empty()) keeper = keepers_->reach(recorded.keeper, endFile(recorded.keeper));
      if (!keeper || !keepsRecordedRun(*keeper, recorded, bot)) {
        log_.addLog("System", "\xE2\x9B\x94 " + bot.Name + " (PID " +
                                  std::to_string(recorded.pid) + ") di " + kRunRecordFile +
                                  " tidak diambil alih: tidak ada penjaganya yang menjawab");
        continue;
      }
      platform::MutexLock lock(bot.mu);
      adopt(bot, keeper, recorded);
    }
  }
  // Runs that ended meanwhile, or that no keeper answers for, are dropped.
  std::string error;
  recordWritten(record_.write(&error), error);
}

void Bots::adopt(BotProcess& bot, const std::shared_ptr<RunKeeper>& keeper,
                 const RecordedRun& recorded) {
  // It has been running since the earlier launcher started it: the uptime,
  // the CPU share and the restart schedule count from then.
  std::chrono::seconds ranSoFar(std::max<int64_t>(clock_.secondsNow() - recorded.startedAt, 0));
  std::string error;
  // Without a thread to follow it, it is left to its keeper, as by a
  // launcher that found no record.
  begin(bot, keeper, recorded, scheduler_.now() - ranSoFar, Cause::kAdoption,
        "\xF0\x9F\x94\x97 " + bot.Name + " masih berjalan dari launcher sebelumnya (PID " +
            std::to_string(recorded.pid) + "); diambil alih",
        &error);
}
