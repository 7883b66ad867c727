// Runs kept by keeper processes (platform/keeper.h): started through one,
// reached again through its channel by a later launcher, or read from the
// end file it left when no launcher took its end.
#ifndef KESTREL_BOTS_KEEPER_PROCESSES_H_
#define KESTREL_BOTS_KEEPER_PROCESSES_H_

#include "bots/run_keeper.h"

class KeeperProcesses : public Keepers {
 public:
  std::shared_ptr<RunKeeper> start(const platform::KeeperOrder& order,
                                   std::string* error) override;
  std::shared_ptr<RunKeeper> reach(const std::string& runId, const std::string& endFile) override;
};

#endif  // KESTREL_BOTS_KEEPER_PROCESSES_H_
