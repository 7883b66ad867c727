// /api/control and /api/control/pair: setting up control from Telegram at
// the dashboard. The control bot's token goes in and is never handed out.
//
// GET /api/control: {"on", "bot" ("@name" or null), "state", "users":
// [{"id", "name" (null until known)}]}.
// POST /api/control with one member: "token" (checked with getMe before it
// is saved: 200 with the bot's name, 400 when Telegram refuses it, 504
// without an answer), "on" (400 naming what is missing without a token), or
// "removeUser"; anything else 400; 409 while the options file may not be
// written, 500 when saving failed.
// POST /api/control/pair: a fresh pairing code, 400 while control is off.
// Other methods: nothing.
#ifndef KESTREL_CONTROL_CONTROL_ENDPOINT_H_
#define KESTREL_CONTROL_CONTROL_ENDPOINT_H_

#include "control/telegram_control.h"
#include "core/activity_log.h"
#include "core/http_types.h"

// Each change saved is one System line in `log`, never with the token.
Reply apiControl(TelegramControl& control, ActivityLog& log, const Request& request);
Reply apiControlPair(TelegramControl& control, const Request& request);

#endif  // KESTREL_CONTROL_CONTROL_ENDPOINT_H_
