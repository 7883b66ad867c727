#include "bots/bot_status_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/time_format.h"
#include "platform/system.h"

namespace {

constexpr char kDot[] = " \xC2\xB7 ";

std::string twoDigits(int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }

std::string describeExit(const BotProcess::Exit& exit, const std::string& at) {
  // Tested before the signal, since an asked stop may also carry one: signal 9 with `asked` set
  // reads "stopped at", not "killed by signal 9".
  if (exit.asked) return "stopped at " + at;
  if (exit.signal) return "killed by signal " + std::to_string(*exit.signal) + " at " + at;
  // A run whose keeper went without saying how it ended.
  if (!exit.code) return "ended at " + at;
  return "exit " + std::to_string(*exit.code) + " at " + at;
}

}  // namespace

std::string formatUptime(int64_t seconds) {
  // 93784 s gives 1 day, 26 % 24 = 2 hours and 1563 % 60 = 3 minutes; only the two largest units
  // are shown, cut and not rounded, hence "1d 02h".
  int64_t days = seconds / 86400, hours = seconds / 3600 % 24, minutes = seconds / 60 % 60;
  if (days > 0) return std::to_string(days) + "d " + twoDigits(hours) + "h";
  if (hours > 0) return std::to_string(hours) + "h " + twoDigits(minutes) + "m";
  return std::to_string(minutes) + "m " + twoDigits(seconds % 60) + "s";
}

std::string describeBotStatus(const BotStatusView& bot) {
  std::string text = bot.name + ": ";
  if (bot.pid) {
    text += std::string(bot.stopping ? "STOPPING" : "RUNNING") + kDot + "PID " +
            std::to_string(*bot.pid) + kDot + "up " + formatUptime(bot.uptimeSeconds);
    if (bot.memoryBytes) {
      text += kDot + std::to_string(static_cast<int64_t>(std::llround(*bot.memoryBytes / 1048576.0))) +
              " MB";
    }
    if (bot.cpuPercent) {
      char cpu[32];
      std::snprintf(cpu, sizeof cpu, "%.1f%% CPU", *bot.cpuPercent);
      text += kDot + std::string(cpu);
    }
    if (bot.silentSeconds) {
      text += kDot + std::string("silent ") + std::to_string(*bot.silentSeconds / 60) + "m";
    }
  } else if (bot.restartInSeconds) {
    text += "RESTART in " + std::to_string(*bot.restartInSeconds) + " s";
  } else {
    text += "STOPPED";
  }
  if (bot.restarts > 0) text += kDot + std::string("restarts ") + std::to_string(bot.restarts);
  if (bot.lastExit) {
    // "last: " keeps an earlier exit from being read as the present state; after STOPPED the exit
    // explains that state and needs no prefix.
    text += kDot + std::string(bot.pid || bot.restartInSeconds ? "last: " : "") +
            describeExit(*bot.lastExit, bot.lastExitTime);
  }
  return text;
}

std::string botsStatusText(Bots& bots) {
  std::string text;
  // Read once, so that all lines measure from the same instant.
  Scheduler::Clock::time_point now = bots.now();
  for (const BotProcess& bot : bots.all()) {
    BotProcess::Report report = bot.report();
    BotStatusView view;
    view.name = bot.Name;
    view.pid = report.pid;
    view.stopping = report.stopping;
    view.restarts = report.restarts;
    view.lastExit = report.lastExit;
    if (report.lastExit) view.lastExitTime = timeOfDay(platform::localTime(report.lastExit->at));
    if (report.pid) {
      view.uptimeSeconds =
          std::chrono::duration_cast<std::chrono::seconds>(now - report.runStarted).count();
      if (std::optional<BotUsage> usage = bots.usage(bot)) {
        view.memoryBytes = usage->memoryBytes;
        view.cpuPercent = usage->cpuPercent;
      }
      if (report.silentSince) {
        view.silentSeconds =
            std::chrono::duration_cast<std::chrono::seconds>(now - *report.silentSince).count();
      }
    } else if (report.restartDue) {
      // Rounded up, so 3.2 s left shows as 4; a restart already due shows 0 instead of a negative
      // number.
      view.restartInSeconds = std::max<int64_t>(
          std::chrono::ceil<std::chrono::seconds>(*report.restartDue - now).count(), 0);
    }
    text += (text.empty() ? "" : "\n") + describeBotStatus(view);
  }
  return text;
}
