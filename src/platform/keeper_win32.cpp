// Windows runs its bots as the launcher's own children for now: a keeper
// there needs a console of its own to send Ctrl+C on and a job object for
// the forced end, which this half does not have yet.
#include "platform/keeper.h"

namespace platform {

namespace {
constexpr char kNoKeepers[] = "keepers are not available on this system";
}  // namespace

bool keepersAvailable() { return false; }

struct KeeperChannel::Native {};

KeeperChannel::KeeperChannel(std::unique_ptr<Native> native) : native_(std::move(native)) {}
KeeperChannel::~KeeperChannel() = default;
bool KeeperChannel::receive(KeeperFrameReader*) { return false; }
bool KeeperChannel::send(const KeeperMessage&) { return false; }
void KeeperChannel::close() {}

bool startKeeper(const KeeperOrder&, std::unique_ptr<KeeperChannel>*, std::string* error) {
  *error = kNoKeepers;
  return false;
}

std::unique_ptr<KeeperChannel> connectKeeper(const std::string&) { return nullptr; }

std::optional<int> runKeeperIfAsked(int, char**) { return std::nullopt; }

}  // namespace platform
