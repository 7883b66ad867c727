// The handlers through which the dashboard learns and changes the bots'
// state. They answer with status 200 whatever happens: refusals and
// failures travel in the reply's "message".
#ifndef KESTREL_BOTS_BOT_ENDPOINTS_H_
#define KESTREL_BOTS_BOT_ENDPOINTS_H_

#include <chrono>
#include <string_view>

#include "bots/bot_process.h"
#include "core/http_types.h"

// Each bot's selector with its running flag, "python" with the interpreter
// and "version" with `version`. Never waits for a start or stop in progress.
Reply apiStatus(const Bots& bots, std::string_view version);

// Each bot's details by its selector: "name"; "running"; "stopping" (the
// run has been asked to end and has not ended yet: not running, but with
// its process still there); "pid", "startedAt" (local ISO 8601 with its UTC
// offset), "uptimeSeconds", "memoryBytes" and "cpuPercent" of the current
// run, null while stopped;
// "silentSeconds" (the seconds since the current run's last line, while
// the silence watch finds it silent; otherwise null);
// "restarts" (the automatic restarts that started it);
// "nextRestartInSeconds" (while a restart waits, the seconds left, rounded
// up; otherwise null); "forceInSeconds" (while the run is asked to end and
// not yet forced, the seconds left before it is, rounded up; otherwise
// null); "lastExit" (how the latest finished run ended:
// "code", "signal", "at", "asked", "ranSeconds"; null before any). Never
// waits for a start or stop in progress.
Reply apiBots(Bots& bots);

// Start or Stop of the bots `selector` names (Bots::select), as the
// dashboard's buttons and the phone ask for them: the result messages
// joined with " | ", empty for a selector that names none. Starting several
// waits `pause` between two starts, so it may block.
std::string startSelected(Bots& bots, std::string_view selector,
                          std::chrono::milliseconds pause = std::chrono::seconds(2));
std::string stopSelected(Bots& bots, std::string_view selector, bool forceNow = false);

// Start or stop the bots named by the query parameter "bot", as above; a
// stop with "force" set to "1" ends by force a run that is ending
// (Bots::stopBot).
Reply apiStart(Bots& bots, const Request& request,
               std::chrono::milliseconds pause = std::chrono::seconds(2));
Reply apiStop(Bots& bots, const Request& request);

#endif  // KESTREL_BOTS_BOT_ENDPOINTS_H_
