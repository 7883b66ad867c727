// The bytes of dashboard.html, generated into the build folder.
#ifndef KESTREL_DASHBOARD_PAGE_DATA_H_
#define KESTREL_DASHBOARD_PAGE_DATA_H_

#include <cstddef>

extern const char kDashboardPage[];
extern const std::size_t kDashboardPageSize;

#endif  // KESTREL_DASHBOARD_PAGE_DATA_H_
