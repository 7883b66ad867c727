#include "bots/bot_endpoints.h"

#include <algorithm>
#include <thread>

#include "core/json_reply.h"

namespace {

template <typename Operation>
Reply control(Bots& bots, const Request& request, Operation operation,
              std::chrono::milliseconds pause) {
  std::string message;
  bool first = true;
  for (BotProcess* bot : bots.select(queryParameter(request, "bot"))) {
    if (!first) {
      // No bot's lock is held meanwhile.
      std::this_thread::sleep_for(pause);
      message += " | ";
    }
    message += operation(*bot);
    first = false;
  }
  return messageReply(200, message);
}

}  // namespace

Reply apiStatus(const Bots& bots, std::string_view version) {
  JsonObject status{{"python", bots.pythonPath()}, {"version", std::string(version)}};
  for (const BotProcess& bot : bots.all()) status[bot.Selector] = bot.Running.load();
  return {200, "application/json", jsonReply(status)};
}

Reply apiBots(Bots& bots) {
  JsonObject reply;
  Scheduler::Clock::time_point now = bots.now();
  for (const BotProcess& bot : bots.all()) {
    BotProcess::Report report = bot.report();
    JsonValue nextRestart = nullptr;
    if (report.restartDue) {
      auto left = std::chrono::ceil<std::chrono::seconds>(*report.restartDue - now);
      nextRestart = std::max<int64_t>(left.count(), 0);
    }
    reply[bot.Selector] = JsonObject{{"name", bot.Name},
                                     {"running", bot.Running.load()},
                                     {"restarts", report.restarts},
                                     {"nextRestartInSeconds", nextRestart}};
  }
  return {200, "application/json", jsonReply(reply)};
}

Reply apiStart(Bots& bots, const Request& request, std::chrono::milliseconds pause) {
  return control(bots, request, [&](BotProcess& bot) { return bots.startBot(bot); }, pause);
}

Reply apiStop(Bots& bots, const Request& request) {
  return control(bots, request, [&](BotProcess& bot) { return bots.stopBot(bot); },
                 std::chrono::milliseconds(0));
}
