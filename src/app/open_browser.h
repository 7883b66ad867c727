#ifndef KESTREL_APP_OPEN_BROWSER_H_
#define KESTREL_APP_OPEN_BROWSER_H_

#include <string>

// Asks the system to open `url` in the default browser, without waiting for
// it; any failure is ignored, since the console shows the address too.
void openBrowser(const std::string& url);

#endif  // KESTREL_APP_OPEN_BROWSER_H_
