/*
 * Turns the dashboard's requests into calls on Bots, and the bots' state into JSON. The two status
 * handlers read the running flags or a copy of each bot's report, so they need not wait for a bot
 * that is being started or stopped. Start and Stop go through one helper that walks the selected
 * bots in order and joins their replies. The HTTP handlers for these take the selector from the
 * query and wrap the joined text as a message with status 200, also when it is a refusal or empty.
 */
#include "bots/bot_endpoints.h"

#include <algorithm>
#include <cmath>

#include "core/json_reply.h"
#include "core/time_format.h"
#include "platform/system.h"

namespace {

// Pauses between bots, not before the first or after the last: two bots and a pause of 2 seconds
// block the caller for 2 seconds, besides the operations themselves. A selector that matches no
// bot gives an empty text and no pause.
template <typename Operation>
std::string forEach(Bots& bots, std::string_view selector, Operation operation,
                    std::chrono::milliseconds pause) {
  std::string message;
  bool first = true;
  for (BotProcess* bot : bots.select(selector)) {
    if (!first) {
      // No bot's lock is held meanwhile.
      bots.clock().sleepFor(pause);
      message += " | ";
    }
    message += operation(*bot);
    first = false;
  }
  return message;
}

}  // namespace

Reply apiStatus(const Bots& bots, std::string_view version) {
  JsonObject status{{"python", bots.pythonPath()}, {"version", std::string(version)}};
  // Reads the atomic flag without the bot's lock, which a start or stop may hold for a long time.
  for (const BotProcess& bot : bots.all()) status[bot.Selector] = bot.Running.load();
  return {200, "application/json", jsonReply(status)};
}

namespace {

// An absent value becomes null, which keeps it apart from a real 0, such as the exit code of a run
// that ended well.
JsonValue optionalInt(std::optional<int> value) {
  if (!value) return nullptr;
  return int64_t{*value};
}

std::string isoTime(int64_t seconds) { return isoLocalTime(platform::localTime(seconds)); }

}  // namespace

Reply apiBots(Bots& bots) {
  JsonObject reply;
  // Taken once, so that the times of the bots in one reply are measured from the same moment.
  Scheduler::Clock::time_point now = bots.now();
  for (const BotProcess& bot : bots.all()) {
    // Everything below is read from this one copy, so a run that starts or ends meanwhile cannot
    // mix two states in one bot's details.
    BotProcess::Report report = bot.report();
    auto secondsTo = [now](std::optional<Scheduler::Clock::time_point> due) -> JsonValue {
      if (!due) return nullptr;
      // Rounded up, so 1.2 seconds left shows as 2, and 0 appears only when the time has come. A
      // task that is overdue would give a negative number, which is raised to 0.
      auto left = std::chrono::ceil<std::chrono::seconds>(*due - now);
      return std::max<int64_t>(left.count(), 0);
    };
    JsonValue nextRestart = secondsTo(report.restartDue);
    JsonValue lastExit = nullptr;
    if (report.lastExit) {
      const BotProcess::Exit& exit = *report.lastExit;
      lastExit = JsonObject{{"code", optionalInt(exit.code)},
                            {"signal", optionalInt(exit.signal)},
                            {"at", isoTime(exit.at)},
                            {"asked", exit.asked},
                            {"ranSeconds", exit.ranSeconds}};
    }
    // A run asked to end is no longer running, as a Stop says; its process
    // is still there until it ends.
    JsonObject details{{"name", bot.Name},
                       {"running", report.pid.has_value() && !report.stopping},
                       {"stopping", report.pid.has_value() && report.stopping},
                       {"restarts", report.restarts},
                       {"nextRestartInSeconds", nextRestart},
                       {"forceInSeconds", report.pid ? secondsTo(report.forceDue) : nullptr},
                       {"lastExit", lastExit},
                       {"pid", optionalInt(report.pid)},
                       {"startedAt", nullptr},
                       {"uptimeSeconds", nullptr},
                       {"memoryBytes", nullptr},
                       {"cpuPercent", nullptr},
                       {"silentSeconds", nullptr}};
    // The fields of the current run stay null unless there is a process, one that is still
    // stopping included.
    if (report.pid) {
      // Only a run taken over from an earlier launcher says so.
      if (report.adopted) details["adopted"] = true;
      details["startedAt"] = isoTime(report.startedAt);
      details["uptimeSeconds"] = static_cast<int64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(now - report.runStarted).count());
      if (report.silentSince) {
        details["silentSeconds"] = static_cast<int64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(now - *report.silentSince).count());
      }
      // There may be no measurement even for a live process; memory and CPU then stay null while
      // the other fields are filled.
      if (std::optional<BotUsage> usage = bots.usage(bot)) {
        details["memoryBytes"] = static_cast<int64_t>(usage->memoryBytes);
        // One decimal is all a reader needs.
        details["cpuPercent"] = std::round(usage->cpuPercent * 10) / 10;
      }
    }
    reply[bot.Selector] = std::move(details);
  }
  return {200, "application/json", jsonReply(reply)};
}

std::string startSelected(Bots& bots, std::string_view selector,
                          std::chrono::milliseconds pause) {
  return forEach(bots, selector, [&](BotProcess& bot) { return bots.startBot(bot); }, pause);
}

std::string stopSelected(Bots& bots, std::string_view selector, bool forceNow) {
  // Stops follow one another without a pause, unlike starts.
  return forEach(bots, selector, [&](BotProcess& bot) { return bots.stopBot(bot, forceNow); },
                 std::chrono::milliseconds(0));
}

Reply apiStart(Bots& bots, const Request& request, std::chrono::milliseconds pause) {
  return messageReply(200, startSelected(bots, queryParameter(request, "bot"), pause));
}

Reply apiStop(Bots& bots, const Request& request) {
  // Just the exact value "1" forces; a missing parameter or another value is an ordinary stop.
  return messageReply(200, stopSelected(bots, queryParameter(request, "bot"),
                                        queryParameter(request, "force") == "1"));
}
