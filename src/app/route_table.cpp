#include "app/route_table.h"

#include "app/version.h"
#include "bots/bot_endpoints.h"
#include "core/event_stream.h"
#include "dashboard/serve_ui.h"
#include "history/history_endpoint.h"
#include "settings/settings_endpoint.h"

std::vector<Route> launcherRoutes(Bots& bots, SettingsFiles& settings, ActivityLog& log) {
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
  };
}
