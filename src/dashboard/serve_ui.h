// The dashboard page: one fixed HTML page, its style and script inside it,
// served for every path that no API route claims and for every method.
#ifndef KESTREL_DASHBOARD_SERVE_UI_H_
#define KESTREL_DASHBOARD_SERVE_UI_H_

#include <string_view>

#include "core/http_types.h"

// The page's text, embedded into the program when it is built.
std::string_view dashboardPage();

Reply serveUI(const Request& request);

#endif  // KESTREL_DASHBOARD_SERVE_UI_H_
