/*
 * Decides, for each bot, whether an event is sent at once, counted for a summary or dropped. The
 * bots' reports look up the bot's record under mu_: with a window open they only count, otherwise
 * they send and open one. Scheduler tasks and delivery callbacks come back later through
 * closeWindow, runsAgain and undelivered, which take mu_ themselves and first check that the
 * window or run they were made for is still the current one.
 */
#include "alerts/bot_alerts.h"

#include <utility>

BotAlerts::BotAlerts(Send send, std::function<TelegramSettings()> settings,
                     Scheduler& scheduler, ActivityLog& log, std::string host)
    : send_(std::move(send)),
      settings_(std::move(settings)),
      scheduler_(scheduler),
      log_(log),
      host_(std::move(host)) {}

void BotAlerts::setEnabled(bool on) {
  platform::MutexLock lock(mu_);
  enabled_ = on;
  if (on) return;
  // A window that outlived the switch would go on summing up, beside the
  // windows opened after it is on again.
  for (auto& [name, bot] : bots_) {
    scheduler_.cancel(bot.runsAgainTask);
    scheduler_.cancel(bot.windowTask);
    // The number must outlive the reset. Restarted from 0, the next window could be 1 again, and a
    // late failure report for the old window 1 would close it.
    uint64_t window = bot.window;
    bot = PerBot();
    bot.window = window;
  }
}

bool BotAlerts::canSend(const TelegramSettings& settings) {
  std::string missing = missingTelegramSetting(settings);
  if (missing.empty()) {
    reportedMissing_.reset();
    return true;
  }
  // The values are compared, not just the fact that one is missing, so filling in the token while
  // the chat id is still empty logs a new line.
  auto now = std::make_pair(settings.token, settings.chatId);
  if (reportedMissing_ != now) {
    reportedMissing_ = now;
    log_.addLog("System", "\xE2\x9D\x8C Telegram alert tidak terkirim: " + missing +
                              " belum diisi di settings");
  }
  return false;
}

std::string BotAlerts::withLastLines(const std::string& text, const std::string& name,
                                     const TelegramSettings& settings) {
  if (!settings.secrets.complete) {
    return text + "\n\nBaris terakhir tidak dikirim: " + kLinesWithheld + ".";
  }
  return withLines(text, "\nBaris terakhir:", log_.lastLinesOf(name, kLastLines),
                   settings.secrets.values);
}

void BotAlerts::sendAndOpenWindow(const std::string& name, PerBot& bot, std::string text) {
  // Numbered before sending, so the callback carries this window's number. It comes from the
  // sender's thread and waits for mu_, which the caller holds, so it finds windowEnd already set.
  uint64_t window = ++bot.window;
  bool queued = send_(std::move(text), [this, name, window](bool delivered) {
    if (!delivered) undelivered(name, window);
  });
  bot.unsent = 0;
  bot.unsentSilences = 0;
  if (!queued) {
    // closeWindow arrives here with the old windowEnd still set; left in place, later ends would
    // be counted with no task to sum them up.
    bot.windowEnd.reset();
    return;
  }
  bot.windowEnd = scheduler_.now() + kWindow;
  bot.windowTask = scheduler_.runAt(*bot.windowEnd, [this, name, window] {
    closeWindow(name, window);
  });
}

void BotAlerts::undelivered(const std::string& name, uint64_t window) {
  platform::MutexLock lock(mu_);
  PerBot& bot = bots_[name];
  // A newer window, or one already closed, is not this message's to touch.
  if (bot.window != window || !bot.windowEnd) return;
  scheduler_.cancel(bot.windowTask);
  bot.windowEnd.reset();
  bot.unsent = 0;
  bot.unsentSilences = 0;
}

void BotAlerts::runEnded(const std::string& name, uint64_t run, const RunEnd& end, bool asked,
                         std::optional<int64_t> restartIn, bool bySilence) {
  platform::MutexLock lock(mu_);
  if (!enabled_) return;
  PerBot& bot = bots_[name];
  // The run that was to be alerted as running again did not last.
  if (bot.watchedRun == run && scheduler_.cancel(bot.runsAgainTask)) bot.watchedRun = 0;
  // Done before the check for a Stop, since a silence is over however its run ended.
  if (bot.silentRun == run) {
    bot.silentRun = 0;
    bot.silenceAlerted = false;
  }
  // The silence's alert, or its count, told of this end already.
  if (asked || bySilence) return;
  if (bot.windowEnd) {
    ++bot.unsent;
    bot.lastUnsent = end;
    // A counted end also lets the next automatic restart be announced as running again.
    bot.ended = true;
    return;
  }
  TelegramSettings settings = settings_();
  // Leaves ended as it was, so an end that could not be told does not by itself cause a "running
  // again" message.
  if (!canSend(settings)) return;
  sendAndOpenWindow(name, bot,
                    withLastLines(endAlert(host_, name, end, restartIn), name, settings));
  bot.ended = true;
}

void BotAlerts::closeWindow(const std::string& name, uint64_t window) {
  platform::MutexLock lock(mu_);
  PerBot& bot = bots_[name];
  if (bot.window != window || !bot.windowEnd) return;
  // canSend comes last because it may write a log line: a window with nothing to tell closes
  // without complaining about a missing setting.
  if ((bot.unsent == 0 && bot.unsentSilences == 0) || !enabled_ || !canSend(settings_())) {
    bot.windowEnd.reset();
    bot.unsent = 0;
    bot.unsentSilences = 0;
    return;
  }
  const int minutes = static_cast<int>(kWindow.count());
  std::string text;
  if (bot.unsent > 0) text = repeatedEndsAlert(host_, name, bot.unsent, minutes, bot.lastUnsent);
  if (bot.unsentSilences > 0) {
    if (!text.empty()) text += "\n";
    text += repeatedSilencesAlert(host_, name, bot.unsentSilences, minutes);
    // A silence that still lasts has now been told of.
    if (bot.silentRun != 0) bot.silenceAlerted = true;
  }
  // The summary opens the next window, which keeps a crash loop to one message per window: first
  // alert at 0:00, summaries at 5:00 and 10:00 while ends keep coming.
  sendAndOpenWindow(name, bot, std::move(text));
}

void BotAlerts::runSilent(const std::string& name, uint64_t run, int64_t minutes,
                          bool restarting) {
  platform::MutexLock lock(mu_);
  if (!enabled_) return;
  PerBot& bot = bots_[name];
  // Noted before the window and the settings are looked at, so a silence that is only counted can
  // still be marked as alerted by the summary.
  bot.silentRun = run;
  bot.silenceAlerted = false;
  if (bot.windowEnd) {
    ++bot.unsentSilences;
    // Set here because runEnded returns early for an end made by the silence watch.
    if (restarting) bot.ended = true;
    return;
  }
  TelegramSettings settings = settings_();
  if (!canSend(settings)) return;
  sendAndOpenWindow(name, bot,
                    withLastLines(silenceAlert(host_, name, minutes, restarting), name, settings));
  bot.silenceAlerted = true;
  if (restarting) bot.ended = true;
}

void BotAlerts::runSpeaksAgain(const std::string& name, uint64_t run, int64_t minutes) {
  platform::MutexLock lock(mu_);
  if (!enabled_) return;
  PerBot& bot = bots_[name];
  if (bot.silentRun != run) return;
  bool alerted = bot.silenceAlerted;
  // Cleared before sending, so a second report for the same run finds no match and says nothing.
  bot.silentRun = 0;
  bot.silenceAlerted = false;
  if (!alerted || !canSend(settings_())) return;
  send_(speaksAgainAlert(host_, name, minutes), {});
}

void BotAlerts::runStarted(const std::string& name, uint64_t run, bool automatic,
                           const std::string& timeOfDay) {
  platform::MutexLock lock(mu_);
  if (!enabled_) return;
  PerBot& bot = bots_[name];
  if (!automatic || !bot.ended) return;
  // One plan per bot: a newer restart replaces the one still waiting.
  scheduler_.cancel(bot.runsAgainTask);
  bot.watchedRun = run;
  // The start time travels with the task, so a run begun at 08:00:40 is announced at 08:01:40 as
  // running since 08:00:40.
  bot.runsAgainTask = scheduler_.runAt(scheduler_.now() + kRunsAgainAfter,
                                       [this, name, run, timeOfDay] {
                                         runsAgain(name, run, timeOfDay);
                                       });
}

void BotAlerts::runsAgain(const std::string& name, uint64_t run, std::string since) {
  platform::MutexLock lock(mu_);
  PerBot& bot = bots_[name];
  if (!enabled_ || bot.watchedRun != run || !bot.ended) return;
  bot.watchedRun = 0;
  if (!canSend(settings_())) return;
  // Reached only when the settings allow a message; otherwise ended stays set and a later
  // automatic restart can still be announced.
  bot.ended = false;
  send_(runsAgainAlert(host_, name, since), {});
}
