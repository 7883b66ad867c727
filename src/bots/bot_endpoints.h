// The handlers through which the dashboard learns and changes the bots'
// state. They answer with status 200 whatever happens: refusals and
// failures travel in the reply's "message".
#ifndef KESTREL_BOTS_BOT_ENDPOINTS_H_
#define KESTREL_BOTS_BOT_ENDPOINTS_H_

#include "core/http_types.h"

// {"kestrel":bool,"osprey":bool,"python":text,"version":text}
Reply apiStatus(const Request& request);

// Start or stop the bots named by the query parameter "bot": "all",
// "kestrel" or "osprey", compared exactly; anything else touches no bot and
// gives an empty message. Starting both waits two seconds between the two,
// so apiStart may block.
Reply apiStart(const Request& request);
Reply apiStop(const Request& request);

#endif  // KESTREL_BOTS_BOT_ENDPOINTS_H_
