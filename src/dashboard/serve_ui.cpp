/*
 * Each reply carries its own copy of the embedded page; the request is ignored.
 */
#include "dashboard/serve_ui.h"

#include "dashboard/page_data.h"

std::string_view dashboardPage() { return {kDashboardPage, kDashboardPageSize}; }

Reply serveUI(const Request&) {
  return {200, "text/html", std::string(dashboardPage())};
}
