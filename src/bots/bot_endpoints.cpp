#include "bots/bot_endpoints.h"

#include <chrono>
#include <thread>

#include "bots/bot_process.h"
#include "core/json_reply.h"
#include "core/python_path.h"
#include "core/version.h"

namespace {

// Runs `operation` on the selected bots, pausing `pause` between the two of
// "all", and joins their messages.
template <typename Operation>
Reply control(const Request& request, Operation operation,
              std::chrono::milliseconds pause) {
  std::string bot = queryParameter(request, "bot");
  std::string message;
  if (bot == "all") {
    message = operation(kestrel);
    std::this_thread::sleep_for(pause);
    message += " | " + operation(osprey);
  } else if (bot == "kestrel") {
    message = operation(kestrel);
  } else if (bot == "osprey") {
    message = operation(osprey);
  }
  return {200, Reply::kPlainText, jsonReply({{"message", message}})};
}

}  // namespace

Reply apiStatus(const Request&) {
  JsonObject status{{"kestrel", kestrel.Running.load()},
                    {"osprey", osprey.Running.load()},
                    {"python", pythonPath},
                    {"version", std::string(kVersion)}};
  return {200, "application/json", jsonReply(status)};
}

Reply apiStart(const Request& request) {
  return control(request, startBot, std::chrono::seconds(2));
}

Reply apiStop(const Request& request) {
  return control(request, stopBot, std::chrono::milliseconds(0));
}
