// Taking over the runs that an earlier launcher in the same folder left
// running.
#include <algorithm>
#include <chrono>
#include <memory>
#include <system_error>

#include "bots/bot_process.h"
#include "bots/bot_run.h"
#include "platform/system.h"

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
    // A start time counts from the boot it names; after a restart of the
    // machine the same pid and start time may belong to anything. A record
    // that does not say its boot is taken only where start times are
    // absolute (both boot ids empty).
    if (recorded.bootId != bootId_) continue;
    for (BotProcess& bot : bots_) {
      if (bot.Selector != recorded.selector || bot.Script != recorded.script) continue;
      std::shared_ptr<platform::ChildProcess> process =
          platform::adoptProcess(recorded.pid, recorded.startTime);
      if (!process) continue;
      platform::MutexLock lock(bot.mu);
      adopt(bot, process, recorded);
    }
  }
  // Runs that ended meanwhile, or whose pid went to another process, are
  // dropped.
  std::string error;
  recordWritten(record_.write(&error), error);
}

void Bots::adopt(BotProcess& bot, const std::shared_ptr<platform::ChildProcess>& process,
                 const RecordedRun& recorded) {
  auto run = std::make_shared<BotRun>(bot.Runs + 1, 0);
  try {
    startThread_([this, &bot, process, run] { runEnded(bot, process, *run); });
  } catch (const std::system_error&) {
    // Nothing would notice its end: it is left alone, as by a launcher that
    // found no record.
    return;
  }
  // It has been running since the earlier launcher started it: the uptime,
  // the CPU share and the restart schedule count from then.
  std::chrono::seconds ranSoFar(std::max<int64_t>(clock_.secondsNow() - recorded.startedAt, 0));
  begin(bot, process, *run, recorded, scheduler_.now() - ranSoFar, Cause::kAdoption,
        "\xE2\x9A\xA0\xEF\xB8\x8F " + bot.Name +
            " masih berjalan dari launcher sebelumnya (PID " + std::to_string(process->pid()) +
            "); keluarannya tidak tertangkap. Stop lalu Start untuk menangkapnya lagi.",
        nullptr);
  // Still a run of the bot, which must not be started twice; only its user
  // can end it.
  std::string error;
  if (!process->mayEnd(&error)) {
    log_.addLog("System", "\xE2\x9B\x94 " + bot.Name + " (PID " + std::to_string(process->pid()) +
                              ") tidak bisa dikendalikan launcher ini: " + error +
                              ". Hentikan dari akun yang menjalankannya.");
  }
}
