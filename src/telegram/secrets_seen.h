// Every secret the bots' settings held since the launcher started. After a
// password or token is changed, a bot that was already running, and the
// activity log's lines from before, still hold the old one: it is masked
// until the launcher ends. Kept in memory only, never written anywhere.
//
// Safe to use from any thread; its lock is a leaf.
#ifndef KESTREL_TELEGRAM_SECRETS_SEEN_H_
#define KESTREL_TELEGRAM_SECRETS_SEEN_H_

#include <cstddef>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "telegram/outgoing_text.h"

class SecretsSeen {
 public:
  // A save that changes every secret adds eight values at most (each in the
  // form settings.ini holds and the form a bot reads); past this many, the
  // values seen longest ago are forgotten, so that the cost of masking
  // stays bounded. Values seen again count as seen now.
  static constexpr size_t kLimit = 64;

  void remember(const Secrets& secrets) EXCLUDES(mu_);

  // What was remembered, as masking takes it.
  Secrets all() const EXCLUDES(mu_);

 private:
  mutable platform::Mutex mu_;
  // The value seen longest ago first.
  std::vector<std::string> values_ GUARDED_BY(mu_);
};

#endif  // KESTREL_TELEGRAM_SECRETS_SEEN_H_
