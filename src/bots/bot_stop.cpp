// The stop sequence of Bots: a Stop asks the run to end, and ends it by
// force only once its timeout has passed.
#include <string>

#include "bots/bot_process.h"

namespace {

std::string refusedText(const BotProcess& bot, int pid, const std::string& reason) {
  return "\xE2\x9D\x8C Tidak bisa menghentikan " + bot.Name + " (PID " + std::to_string(pid) +
         "): " + reason;
}

std::string forcedText(const BotProcess& bot) {
  return "\xE2\x8F\xB9\xEF\xB8\x8F " + bot.Name + " dihentikan paksa atas permintaan";
}

}  // namespace

std::string Bots::stopBot(BotProcess& bot, bool forceNow) {
  platform::MutexLock lock(bot.mu);
  BotInput input{BotInput::kStop};
  // Only a run that is asked, and not forced yet, can be forced early.
  input.forceNow = forceNow && bot.Cmd && bot.Ending.forceDue();
  BotDecision decision = take(bot, input);
  if (decision.has(BotAction::kResetSchedule)) bot.LastWait.reset();
  if (decision.has(BotAction::kCancelRestart)) cancelRestart(bot);
  if (decision.has(BotAction::kSayCancelled)) {
    log_.addLog("System", "\xE2\x8F\xB9\xEF\xB8\x8F " + cancelledText(bot));
  }
  if (decision.has(BotAction::kForceNow)) {
    bot.Ending.forceEarly();
    log_.addLog("System", forcedText(bot));
    force(bot);
  }
  if (decision.has(BotAction::kEndSilenceWatch)) endSilenceWatch(bot);
  if (decision.has(BotAction::kSayStopped)) sayStopped(bot);
  if (decision.has(BotAction::kEndRun)) endRun(bot);
  switch (decision.reply) {
    case BotReply::kRestartCancelled:
      return cancelledText(bot);
    case BotReply::kForced:
      return forcedText(bot);
    case BotReply::kStopped:
      return bot.Name + " stopped";
    default:
      return bot.Name + " tidak sedang berjalan";
  }
}

void Bots::setStopTimeout(BotProcess& bot, std::chrono::seconds timeout) {
  platform::MutexLock lock(bot.mu);
  bot.StopTimeout = timeout;
}

void Bots::sayStopped(BotProcess& bot) {
  std::string stopped = "\xF0\x9F\x9B\x91 " + bot.Name + " STOPPED";
  log_.addLog("System", stopped);
  if (observer_) {
    BotEvent event;
    event.kind = BotEvent::kStopped;
    event.bot = &bot;
    event.run = bot.Runs;
    event.text = std::move(stopped);
    observer_(event);
  }
}

void Bots::endRun(BotProcess& bot) {
  StopSequence::Step step = bot.Ending.request(scheduler_.now(), bot.StopTimeout);
  if (step == StopSequence::Step::kNothing) return;
  {
    platform::MutexLock reportLock(bot.reportMu);
    bot.report_.stopping = true;
  }
  if (step == StopSequence::Step::kAsk) {
    std::string error;
    if (bot.Cmd->askToEnd(bot.Ending.timeout(), &error)) {
      {
        platform::MutexLock reportLock(bot.reportMu);
        bot.report_.forceDue = bot.Ending.forceDue();
      }
      uint64_t plan = ++bot.ForcePlan;
      bot.ForceTask = scheduler_.runAt(*bot.Ending.forceDue(),
                                       [this, &bot, plan] { lookToForce(bot, plan); });
      return;
    }
    bot.Ending.askFailed();
    log_.addLog("System", "\xE2\x9A\xA0\xEF\xB8\x8F " + bot.Name +
                              " tidak bisa diminta berhenti (" + error + "); dihentikan paksa");
  }
  force(bot);
}

void Bots::lookToForce(BotProcess& bot, uint64_t plan) {
  platform::MutexLock lock(bot.mu);
  // Ended, or planned anew, after the scheduler had taken the task.
  if (bot.ForcePlan != plan || !bot.Ending.forceNow(scheduler_.now())) return;
  log_.addLog("System", "\xE2\x8F\xB1\xEF\xB8\x8F " + bot.Name + " tidak berhenti dalam " +
                            std::to_string(bot.Ending.timeout().count()) +
                            " detik; dihentikan paksa");
  force(bot);
}

void Bots::force(BotProcess& bot) {
  {
    platform::MutexLock reportLock(bot.reportMu);
    bot.report_.forceDue.reset();
  }
  std::string error;
  if (!bot.Cmd->force(&error)) {
    log_.addLog("System", refusedText(bot, bot.Cmd->hello().pid, error));
  }
}
