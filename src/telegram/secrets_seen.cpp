/*
 * Keeps a bounded list of secrets under a lock, ordered by when each was last seen.
 */
#include "telegram/secrets_seen.h"

#include <algorithm>

void SecretsSeen::remember(const Secrets& secrets) {
  platform::MutexLock lock(mu_);
  for (const std::string& secret : orderedSecrets(secrets)) {
    // Moves a repeated value to the back, away from the trimmed end.
    std::erase(values_, secret);
    values_.push_back(secret);
  }
  if (values_.size() > kLimit) {
    values_.erase(values_.begin(), values_.end() - static_cast<std::ptrdiff_t>(kLimit));
  }
}

Secrets SecretsSeen::all() const {
  platform::MutexLock lock(mu_);
  return orderedSecrets(values_);
}
