// POST /api/alerts/test: sends the test message now, once, whether alerts
// are on or off, and says how it went: 200 when Telegram took it, 400 for a
// missing setting, 502 with Telegram's reason when it refused, 504 when no
// answer came. Any other method does nothing.
#ifndef KESTREL_ALERTS_ALERTS_ENDPOINT_H_
#define KESTREL_ALERTS_ALERTS_ENDPOINT_H_

#include <string>

#include "alerts/telegram_sender.h"
#include "core/http_types.h"

Reply apiAlertsTest(TelegramSender& sender, const std::string& host, const Request& request);

#endif  // KESTREL_ALERTS_ALERTS_ENDPOINT_H_
