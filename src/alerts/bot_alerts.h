// When the bots' runs become Telegram alerts. With alerts on:
//   - a run that ends without a Stop is alerted, with its last lines;
//   - a bot that keeps ending is alerted at most once per window of
//     kWindow: the ends counted in a window are summed up in one message
//     when it closes, and a new window opens with it, so a bot still
//     crashing is never silent;
//   - after an alerted end, an automatic restart whose run lasts
//     kRunsAgainAfter is alerted once as running again;
//   - a run the silence watch finds silent is alerted with its last lines,
//     under the same windows: in an open window it is counted, and summed
//     up when the window closes. When the watch ends the run to restart
//     it, the silence's alert says so and the end is not alerted again;
//     the restart is alerted as running again as after an alerted end;
//   - a run whose silence was alerted, alone or in a summary, is alerted
//     once when it prints again.
// A window opens only with a message that reaches Telegram: when one is
// refused or given up, its window closes, and the bot's next end is alerted
// in full rather than counted into a summary that may never come.
// Turning alerts off forgets every window and plan; on starts clean.
// With BOT_TOKEN or NOTIFICATION_CHAT_ID empty, the first alert that
// cannot go says so in one System line, and no more do until the settings
// change. A bot's lines in a message are masked and fitted (outgoing_text.h)
// with the secrets the settings hold when the message is built, and every
// secret they held before; when the secrets are not all known (a settings
// file cannot be read), the message goes without the lines.
//
// Lock order: a bot's mu (the bots report under it) -> mu_ -> the
// scheduler's, the sender's and the log's locks.
#ifndef KESTREL_ALERTS_BOT_ALERTS_H_
#define KESTREL_ALERTS_BOT_ALERTS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "alerts/alert_texts.h"
#include "alerts/telegram_sender.h"
#include "core/activity_log.h"
#include "core/scheduler.h"
#include "platform/mutex.h"

class BotAlerts {
 public:
  static constexpr std::chrono::minutes kWindow{5};
  static constexpr std::chrono::seconds kRunsAgainAfter{60};
  static constexpr size_t kLastLines = 10;

  // Hands a message to the sender's queue: false when it was dropped;
  // otherwise the sender calls back, from its own thread, whether it
  // arrived.
  using Send = std::function<bool(std::string text, TelegramSender::Delivered delivered)>;

  // Messages go to `send`; the settings are read through `settings`; `host`
  // names this computer in every message.
  BotAlerts(Send send, std::function<TelegramSettings()> settings, Scheduler& scheduler,
            ActivityLog& log, std::string host);
  BotAlerts(const BotAlerts&) = delete;
  BotAlerts& operator=(const BotAlerts&) = delete;

  void setEnabled(bool on) EXCLUDES(mu_);

  // A run of `bot` ended: `asked` when a Stop ended it; `restartIn`, the
  // seconds to a planned restart; `bySilence` when the silence watch ended
  // it.
  void runEnded(const std::string& bot, uint64_t run, const RunEnd& end, bool asked,
                std::optional<int64_t> restartIn, bool bySilence = false) EXCLUDES(mu_);
  // A run of `bot` printed nothing for `minutes`; `restarting` when the
  // watch ends it to restart it.
  void runSilent(const std::string& bot, uint64_t run, int64_t minutes, bool restarting)
      EXCLUDES(mu_);
  // A run found silent printed again, after `minutes` without a line.
  void runSpeaksAgain(const std::string& bot, uint64_t run, int64_t minutes) EXCLUDES(mu_);
  // A run of `bot` started, at `timeOfDay`; `automatic` for a restart.
  void runStarted(const std::string& bot, uint64_t run, bool automatic,
                  const std::string& timeOfDay) EXCLUDES(mu_);

 private:
  struct PerBot {
    std::optional<Scheduler::Clock::time_point> windowEnd;
    Scheduler::TaskId windowTask = 0;
    // Counts the bot's windows, so that a close or a failed delivery that
    // belongs to an earlier one does nothing.
    uint64_t window = 0;
    int unsent = 0;
    RunEnd lastUnsent;
    int unsentSilences = 0;
    // The run found silent, and whether that was alerted.
    uint64_t silentRun = 0;
    bool silenceAlerted = false;
    bool ended = false;  // alerted, and not yet alerted as running again
    Scheduler::TaskId runsAgainTask = 0;
    uint64_t watchedRun = 0;
  };

  // Whether a message can go with `settings`; says once why not when a
  // setting is missing.
  bool canSend(const TelegramSettings& settings) REQUIRES(mu_);
  // `text` with the last lines of `bot`, or with a word of why they are
  // left out.
  std::string withLastLines(const std::string& text, const std::string& bot,
                            const TelegramSettings& settings);
  // Sends `text` for `bot` and, when it was queued, starts a window of
  // kWindow whose close sums up the bot's ends.
  void sendAndOpenWindow(const std::string& name, PerBot& bot, std::string text) REQUIRES(mu_);
  void closeWindow(const std::string& bot, uint64_t window) EXCLUDES(mu_);
  void undelivered(const std::string& bot, uint64_t window) EXCLUDES(mu_);
  void runsAgain(const std::string& bot, uint64_t run, std::string since) EXCLUDES(mu_);

  const Send send_;
  const std::function<TelegramSettings()> settings_;
  Scheduler& scheduler_;
  ActivityLog& log_;
  const std::string host_;

  platform::Mutex mu_;
  bool enabled_ GUARDED_BY(mu_) = false;
  std::map<std::string, PerBot> bots_ GUARDED_BY(mu_);
  // The settings when a missing one was last reported.
  std::optional<std::pair<std::string, std::string>> reportedMissing_ GUARDED_BY(mu_);
};

#endif  // KESTREL_ALERTS_BOT_ALERTS_H_
