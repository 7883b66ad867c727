#include "platform/console_ctrl.h"

namespace platform {

// Ctrl+C is SIGINT here, sent by ChildProcess::askToEnd without a helper.
std::optional<int> runCtrlCHelper(int, char**) { return std::nullopt; }

}  // namespace platform
