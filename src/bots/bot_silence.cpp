// The silence watch of Bots: looks at a run when its silence would be
// reached, says it, and restarts a silent run when asked to.
#include <string>

#include "bots/bot_process.h"

void Bots::setSilenceWatch(BotProcess& bot, int minutes, bool restart) {
  platform::MutexLock lock(bot.mu);
  bool changed = bot.SilenceMinutes != minutes;
  bot.SilenceMinutes = minutes;
  bot.RestartWhenSilent = restart;
  // Only the current run is watched.
  if (!changed || bot.State != BotState::kRunning || bot.Watch.run != bot.Runs) return;
  if (minutes == 0) {
    endSilenceWatch(bot);
    return;
  }
  // A run found silent stays so until it prints; any other is looked at
  // now, under the new limit.
  if (!bot.Watch.since) planSilenceLook(bot, scheduler_.now());
}

void Bots::planSilenceLook(BotProcess& bot, Scheduler::Clock::time_point due) {
  scheduler_.cancel(bot.Watch.task);
  uint64_t plan = ++bot.Watch.plan;
  bot.Watch.task = scheduler_.runAt(due, [this, &bot, plan] { lookForSilence(bot, plan); });
}

void Bots::lookForSilence(BotProcess& bot, uint64_t plan) {
  platform::MutexLock lock(bot.mu);
  BotProcess::Silence& watch = bot.Watch;
  if (watch.plan != plan || !bot.Running || bot.SilenceMinutes == 0 || watch.run != bot.Runs) {
    return;
  }
  Scheduler::Clock::time_point now = scheduler_.now();
  // Read, decided and marked without stopping the pumps: a read that comes
  // between the decision and the mark fails the mark, and is looked at.
  for (;;) {
    std::optional<Scheduler::Clock::time_point> last = watch.output->last();
    if (!last) return;
    SilenceCheck check = checkSilence(*last, now, bot.SilenceMinutes, silenceMinute_);
    if (!check.silent) {
      planSilenceLook(bot, check.due);
      return;
    }
    if (watch.output->markSilent(*last)) {
      runIsSilent(bot, *last, check.minutes);
      return;
    }
  }
}

void Bots::runIsSilent(BotProcess& bot, Scheduler::Clock::time_point since, int64_t minutes) {
  bot.Watch.since = since;
  {
    platform::MutexLock reportLock(bot.reportMu);
    bot.report_.silentSince = since;
  }
  std::string silent = "\xE2\x8F\xB0 " + bot.Name + " tidak mencetak apa pun selama " +
                       std::to_string(minutes) + " menit";
  log_.addLog("System", silent);
  bool restart = bot.RestartWhenSilent && bot.Cmd;
  if (observer_) {
    BotEvent event;
    event.kind = BotEvent::kSilent;
    event.bot = &bot;
    event.run = bot.Watch.run;
    event.bySilence = restart;
    event.silentMinutes = minutes;
    event.text = std::move(silent);
    observer_(event);
  }
  if (!restart) return;
  // Not a Stop: the bot stays marked running, so that its end is taken for
  // one nobody asked for, and a Stop meanwhile still makes it final.
  BotDecision decision = take(bot, {BotInput::kSilentRestart});
  if (decision.has(BotAction::kSaySilenceRestart)) {
    log_.addLog("System", "\xE2\x8F\xB0 " + bot.Name +
                              " dihentikan paksa karena diam dan akan dijalankan ulang");
  }
  // As a Stop ends it: asked first, forced after the bot's timeout.
  if (decision.has(BotAction::kEndRun)) endRun(bot);
}

std::optional<std::string> Bots::runSpeaksAgain(BotProcess& bot, uint64_t run,
                                                Scheduler::Clock::time_point now) {
  platform::MutexLock lock(bot.mu);
  BotProcess::Silence& watch = bot.Watch;
  // A run the watch ends is silent until its end.
  if (watch.run != run || !watch.since || bot.State != BotState::kRunning) return std::nullopt;
  int64_t minutes = wholeMinutes(now - *watch.since, silenceMinute_);
  watch.since.reset();
  {
    platform::MutexLock reportLock(bot.reportMu);
    bot.report_.silentSince.reset();
  }
  std::string again = "\xE2\x9C\x85 " + bot.Name + " mencetak lagi setelah " +
                      std::to_string(minutes) + " menit diam";
  if (observer_) {
    BotEvent event;
    event.kind = BotEvent::kSpeaksAgain;
    event.bot = &bot;
    event.run = run;
    event.silentMinutes = minutes;
    event.text = again;
    observer_(event);
  }
  if (bot.SilenceMinutes > 0) planSilenceLook(bot, now + bot.SilenceMinutes * silenceMinute_);
  return again;
}

void Bots::endSilenceWatch(BotProcess& bot) {
  BotProcess::Silence& watch = bot.Watch;
  scheduler_.cancel(watch.task);
  ++watch.plan;
  // Marked silent, the run would count from no time at all when watched
  // again.
  if (watch.since && watch.output) watch.output->restart(scheduler_.now());
  watch.since.reset();
  platform::MutexLock reportLock(bot.reportMu);
  bot.report_.silentSince.reset();
}
