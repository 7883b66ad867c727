// Each bot in a line of text, as the dashboard's tile shows it, for the
// phone's /status:
//   "Kestrel: RUNNING · PID 4242 · up 1h 00m · 46 MB · 0.7% CPU · restarts 2"
//   "Kestrel: RUNNING · PID 4242 · up 2h 05m · silent 12m"
//   "Osprey: STOPPED · exit 1 at 07:59:58" (a run taken over: "ended at ...")
//   "Kestrel: RESTART in 4 s · restarts 3 · last: exit 1 at 07:59:58"
//   "Kestrel: STOPPING · PID 4242 · up 2h 05m · 46 MB · 0.1% CPU"
#ifndef KESTREL_BOTS_BOT_STATUS_TEXT_H_
#define KESTREL_BOTS_BOT_STATUS_TEXT_H_

#include <cstdint>
#include <optional>
#include <string>

#include "bots/bot_process.h"

// What the line of one bot is made of.
struct BotStatusView {
  std::string name;
  std::optional<int> pid;  // while its process runs
  int64_t uptimeSeconds = 0;
  std::optional<uint64_t> memoryBytes;
  std::optional<double> cpuPercent;
  std::optional<int64_t> silentSeconds;  // while the silence watch finds it silent
  std::optional<int64_t> restartInSeconds;  // while a restart waits
  int64_t restarts = 0;
  std::optional<BotProcess::Exit> lastExit;
  std::string lastExitTime;  // its local time of day
  bool stopping = false;  // asked to end, not ended yet
};

// "1d 02h", "1h 00m", "5m 07s".
std::string formatUptime(int64_t seconds);

std::string describeBotStatus(const BotStatusView& bot);

// A line for each bot, in the table's order.
std::string botsStatusText(Bots& bots);

#endif  // KESTREL_BOTS_BOT_STATUS_TEXT_H_
