// The unit tests' entry. A test that asks a process to end on Windows runs
// this program as the Ctrl+C helper, as the launcher runs its own.
#include <gtest/gtest.h>

#include "platform/console_ctrl.h"

int main(int argc, char** argv) {
  if (std::optional<int> status = platform::runCtrlCHelper(argc, argv)) return *status;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
