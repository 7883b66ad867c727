/*
 * Starts the platform's browser command for a URL as a detached process.
 */
#include "app/open_browser.h"

#include "platform/process.h"
#include "platform/system.h"

void openBrowser(const std::string& url) {
  platform::Command command = platform::browserCommand(url);
  platform::startDetached(command.program, command.arguments);
}
