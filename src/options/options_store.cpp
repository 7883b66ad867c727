/*
 * Keeps the options in force in memory and in step with a file on disk. load() parses the file
 * over fresh defaults and notes in untouchable_ why the file must not be written, if there is a
 * reason; change() consults that note before saving. An edited copy replaces current_ only once
 * the file is written, and mu_ is held from start to end of load(), current() and change().
 */
#include "options/options_store.h"

#include <algorithm>
#include <utility>

#include "platform/system.h"

// selectors_ is declared before current_, so it is filled when defaultOptions reads it; the
// parameter is moved from by then.
OptionsStore::OptionsStore(std::string path, std::vector<std::string> selectors)
    : path_(std::move(path)),
      selectors_(std::move(selectors)),
      current_(defaultOptions(selectors_)) {}

LauncherOptions OptionsStore::load(std::string* problem) {
  platform::MutexLock lock(mu_);
  current_ = defaultOptions(selectors_);
  untouchable_.clear();
  problem->clear();
  std::string text, error;
  if (!platform::readFile(path_, &text, &error)) {
    // A missing file leaves untouchable_ empty, so later changes are not refused.
    if (platform::fileStatus(path_) == platform::FileStatus::kMissing) return current_;
    untouchable_ = std::string(kOptionsFile) + " tidak bisa dibaca: " + error;
  } else {
    OptionsLineError line;
    if (!parseOptions(text, selectors_, &current_, &line)) {
      untouchable_ = std::string(kOptionsFile) + " baris " + std::to_string(line.number) +
                     " tidak dimengerti: \"" + line.text + "\"";
    }
  }
  if (!untouchable_.empty()) {
    *problem = untouchable_ + "; semua opsi mati dan file tidak ditimpa";
  }
  return current_;
}

LauncherOptions OptionsStore::current() const {
  platform::MutexLock lock(mu_);
  return current_;
}

OptionsStore::Outcome OptionsStore::change(
    const OptionsEdit& edit, const std::function<void(const LauncherOptions&)>& apply) {
  platform::MutexLock lock(mu_);
  Outcome outcome;
  outcome.before = current_;
  outcome.after = current_;
  // This asks whether a value was given, not whether it is true: an optional holding false turns
  // alerts off.
  if (edit.telegramAlerts) outcome.after.telegramAlerts = *edit.telegramAlerts;
  ControlOptions& control = outcome.after.control;
  if (edit.control.botToken) control.botToken = *edit.control.botToken;
  if (edit.control.on) control.on = *edit.control.on;
  std::vector<int64_t>& users = control.users;
  if (edit.control.addUser && std::find(users.begin(), users.end(), *edit.control.addUser) == users.end()) {
    users.push_back(*edit.control.addUser);
  }
  // Runs after the add, so removal wins: with users {5}, adding and removing 7 in one edit gives
  // {5} again.
  if (edit.control.removeUser) std::erase(users, *edit.control.removeUser);
  for (const auto& [selector, botEdit] : edit.bots) {
    BotOptions& bot = outcome.after.bots[selector];
    if (botEdit.autoRestart) bot.autoRestart = *botEdit.autoRestart;
    if (botEdit.autoStart) bot.autoStart = *botEdit.autoStart;
    if (botEdit.silenceMinutes) bot.silenceMinutes = *botEdit.silenceMinutes;
    if (botEdit.restartWhenSilent) bot.restartWhenSilent = *botEdit.restartWhenSilent;
    if (botEdit.stopTimeoutSeconds) bot.stopTimeoutSeconds = *botEdit.stopTimeoutSeconds;
  }
  // Comes before the refusal, so an edit without effect reports kUnchanged even when the file is
  // untouchable.
  if (outcome.after == outcome.before) return outcome;
  if (!untouchable_.empty()) {
    outcome.kind = Outcome::kRefused;
    outcome.error = untouchable_ + "; perbaiki atau hapus file itu dulu";
    outcome.after = outcome.before;
    return outcome;
  }
  std::string error;
  if (!platform::replaceFile(path_, formatOptions(outcome.after, selectors_), &error)) {
    outcome.kind = Outcome::kFailed;
    outcome.error = "Gagal menyimpan " + std::string(kOptionsFile) + ": " + error;
    outcome.after = outcome.before;
    return outcome;
  }
  current_ = outcome.after;
  outcome.kind = Outcome::kSaved;
  // mu_ is still held, so `apply` must not call back into this store.
  apply(current_);
  return outcome;
}
