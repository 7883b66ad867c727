// What the bots' tests share: waiting for what a bot's threads do, and
// reading the log they write (core/test_helpers.h). For tests only.
#ifndef KESTREL_BOTS_BOT_TEST_HELPERS_H_
#define KESTREL_BOTS_BOT_TEST_HELPERS_H_

#include "core/test_helpers.h"

#endif  // KESTREL_BOTS_BOT_TEST_HELPERS_H_
