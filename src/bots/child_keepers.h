// Runs kept by the launcher itself, as its own children, where the system
// has no keeper processes: the bot's pipes are read by threads of the
// launcher, and the bot ends, at the latest, when it next prints after the
// launcher has ended. Nothing is left for a later launcher to reach.
#ifndef KESTREL_BOTS_CHILD_KEEPERS_H_
#define KESTREL_BOTS_CHILD_KEEPERS_H_

#include "bots/run_keeper.h"
#include "core/clock.h"

class ChildKeepers : public Keepers {
 public:
  // `clock` times the wait for the pipes at a run's end and says when it
  // began and ended.
  explicit ChildKeepers(Clock& clock) : clock_(clock) {}

  std::shared_ptr<RunKeeper> start(const platform::KeeperOrder& order,
                                   std::string* error) override;
  std::shared_ptr<RunKeeper> reach(const std::string&, const std::string&) override {
    return nullptr;
  }

 private:
  Clock& clock_;
};

#endif  // KESTREL_BOTS_CHILD_KEEPERS_H_
