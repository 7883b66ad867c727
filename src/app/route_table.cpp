/*
 * Builds the table through which HTTP requests reach the launcher's objects. An entry has either a
 * handler, which returns one reply, or a stream, which the live log uses to keep sending lines.
 * The lambdas keep no state of their own: they pass the request on to an endpoint function
 * together with the objects it needs, so a reply shows those objects as they are when the request
 * comes. Entries that may wait on something slow are marked `mayBlock`.
 */
#include "app/route_table.h"

#include "alerts/alerts_endpoint.h"
#include "app/version.h"
#include "bots/bot_endpoints.h"
#include "control/control_endpoint.h"
#include "core/event_stream.h"
#include "dashboard/serve_ui.h"
#include "history/history_endpoint.h"
#include "platform/system.h"
#include "settings/settings_endpoint.h"
#include "usage/usage_endpoint.h"

// `optionsHooks` is captured by reference, so hooks assigned to that object after this call are
// the ones used; a temporary would dangle. `host` is copied into its handler.
std::vector<Route> launcherRoutes(Bots& bots, SettingsFiles& settings, ActivityLog& log,
                                  OptionsStore& options, const OptionsHooks& optionsHooks,
                                  TelegramSender& telegram, TelegramControl& control,
                                  const std::string& host, const UsageHistory& usage) {
  // route_table_test.cpp checks this list by position, so a route added or moved here needs the
  // same change there.
  return {
      {.path = "/", .handler = serveUI},
      {.path = "/api/status",
       .handler = [&bots](const Request&) { return apiStatus(bots, kVersion); }},
      {.path = "/api/start",
       .handler = [&bots](const Request& request) { return apiStart(bots, request); },
       .mayBlock = true},
      {.path = "/api/stop",
       .handler = [&bots](const Request& request) { return apiStop(bots, request); },
       .mayBlock = true},
      {.path = "/api/settings",
       .handler = [&settings, &log](const Request& request) {
         return apiSettings(settings, log, request);
       }},
      {.path = "/api/logs",
       .stream = [&log](std::function<void()> wake) { return apiLogs(log, std::move(wake)); }},
      {.path = "/api/history",
       .handler = [](const Request& request) { return apiHistory(kLogFolder, request); }},
      // Changing the start with Windows writes a shortcut through the shell.
      {.path = "/api/options",
       .handler = [&options, &optionsHooks, &log](const Request& request) {
         return apiOptions(options, optionsHooks, log, request);
       },
       .mayBlock = true},
      {.path = "/api/bots", .handler = [&bots](const Request&) { return apiBots(bots); }},
      // Waits for Telegram's answer, up to its time-out.
      {.path = "/api/alerts/test",
       .handler = [&telegram, host](const Request& request) {
         return apiAlertsTest(telegram, host, request);
       },
       .mayBlock = true},
      // A new token is checked with Telegram before it is saved.
      {.path = "/api/control",
       .handler = [&control, &log](const Request& request) {
         return apiControl(control, log, request);
       },
       .mayBlock = true},
      {.path = "/api/control/pair",
       .handler = [&control](const Request& request) { return apiControlPair(control, request); }},
      {.path = "/api/usage",
       .handler = [&usage, &bots](const Request& request) {
         // Now is read from the bots' clock, not the system's: with KESTREL_TIME_SCALE the two
         // drift apart, and the launcher records usage on that same clock.
         return apiUsage(usage, request, bots.clock().secondsNow(), platform::localTime);
       }},
  };
}
