// Control from the phone: the launcher's own Telegram bot, which paired
// users command in a private chat (control_command.h, control_gate.h).
//
// One thread polls the Bot API's getUpdates and only fetches and hands
// over; one worker thread decides each update, carries out what is allowed
// through the hooks (the same bot operations the dashboard uses) and
// answers. Neither ever holds up a bot, a request or the log. At most
// kQueueLimit updates wait for the worker; beyond, the oldest are dropped,
// with one System line until the worker has caught up. Turning control off,
// or a new token, starts a new generation: a poll still under way is
// abandoned and its updates never acted on, so polling stops at once, and
// the questions asked and the pairing code in force are void.
//
// Each generation begins by skipping every update already waiting (it asks
// Telegram for the latest and polls from after it): a /stop typed while the
// launcher was not running, or control was off, must not stop a bot hours
// later. Telegram's order decides, never the computer's clock, which may be
// wrong either way.
//
// Lock order: the options store's mu (options are applied under it) ->
// mu_ -> the log's locks. The hooks and every Bot API call are used without
// mu_.
#ifndef KESTREL_CONTROL_TELEGRAM_CONTROL_H_
#define KESTREL_CONTROL_TELEGRAM_CONTROL_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "control/confirmations.h"
#include "control/control_gate.h"
#include "control/pairing_code.h"
#include "control/poll_step.h"
#include "control/telegram_update.h"
#include "core/activity_log.h"
#include "core/clock.h"
#include "options/options_store.h"
#include "platform/mutex.h"
#include "telegram/bot_api.h"
#include "telegram/outgoing_text.h"

// What control acts on, given by the launcher that wires it.
struct ControlHooks {
  // The bots' selectors, in the table's order, and their display names.
  std::vector<std::string> selectors;
  std::map<std::string, std::string> botNames;
  // Each bot's state on a line of its own, as /status shows it.
  std::function<std::string()> status;
  // Start and Stop of a selector or "all", as the dashboard's buttons do
  // them: the result message.
  std::function<std::string(const std::string& selector)> start, stop;
  // A bot's newest lines in the activity log.
  std::function<std::vector<std::string>(const std::string& selector, size_t count)> lastLines;
  // The secrets to mask in what is sent (outgoing_text.h), and the bots'
  // own BOT_TOKEN, which control must never use.
  std::function<KnownSecrets()> secrets;
  std::function<std::string()> botsToken;
  // Saves a change of the control options and applies it (to this object
  // too, through apply()).
  std::function<OptionsStore::Outcome(const ControlEdit&)> save;
  std::string host;
  std::string version;
};

class TelegramControl {
 public:
  enum class State { kOff, kConnecting, kListening, kRefused, kConflict };
  static constexpr int kPollSeconds = 50;
  static constexpr size_t kQueueLimit = 100;

  // `clock` times the pairing codes, the questions, the rate limit and the
  // waits between polls; `second` is how long one second of those waits
  // lasts on it: a second, but for tests.
  TelegramControl(BotApi api, ControlHooks hooks, ActivityLog& log, Clock& clock,
                  std::chrono::milliseconds second = std::chrono::seconds(1));
  ~TelegramControl();
  TelegramControl(const TelegramControl&) = delete;
  TelegramControl& operator=(const TelegramControl&) = delete;

  // Makes `options` count: the users, and once started a new generation
  // when the token or on changed.
  void apply(const ControlOptions& options) EXCLUDES(mu_);

  // Begins talking to Telegram, with the options applied so far. Only a
  // launcher that serves does: one that found the port taken must not take
  // the commands meant for the one that runs.
  void start() EXCLUDES(mu_);

  struct View {
    bool on = false;
    std::optional<std::string> bot;  // "@name"
    State state = State::kOff;
    std::vector<std::pair<int64_t, std::optional<std::string>>> users;
  };
  View view() const EXCLUDES(mu_);

  // Asks Telegram who the bot with `token` is: its "@name", or the refusal.
  BotApiReply checkToken(const std::string& token, std::string* name) const;
  // Remembers the name of the bot whose token was just saved.
  void knowBotName(std::string name) EXCLUDES(mu_);

  // Whether a control bot's token is saved.
  bool hasToken() const EXCLUDES(mu_);

  // A fresh pairing code, in force from now; false while control is off.
  bool newCode(std::string* code, int64_t* secondsLeft) EXCLUDES(mu_);

  // The display name of a paired user, when known.
  std::optional<std::string> userName(int64_t id) const EXCLUDES(mu_);

  const ControlHooks& hooks() const { return hooks_; }

 private:
  struct Work {
    uint64_t generation;
    TelegramUpdate update;
  };

  // Abandons the generation under way and begins the next with the
  // options in force: polling when control is on, nothing when it is off.
  void beginGeneration() REQUIRES(mu_);
  // Runs `body` on a thread of its own that destruction waits for.
  void spawn(std::function<void()> body) REQUIRES(mu_);
  void poll(uint64_t generation) EXCLUDES(mu_);
  // Takes in a poll's answer: how long to wait before the next poll, or
  // nothing when this generation polls no more. `failures` is the wait
  // after the polls in a row without a usable answer; `caughtUp` whether
  // the updates that waited when the generation began were skipped, which
  // this answer does when it is not.
  std::optional<std::chrono::milliseconds> afterPoll(uint64_t generation, const BotApiReply& reply,
                                                     std::optional<std::chrono::seconds>* failures,
                                                     bool* caughtUp) EXCLUDES(mu_);
  // Waits `wait` unless the generation ends first; false when it has.
  bool pause(uint64_t generation, std::chrono::milliseconds wait) EXCLUDES(mu_);
  bool current(uint64_t generation) const REQUIRES(mu_) {
    return !stopping_ && generation == generation_;
  }
  // Says when polling goes down and when it is back, once each.
  void reachable(bool yes, const std::string& why) REQUIRES(mu_);
  void learnNames(uint64_t generation, const std::string& token) EXCLUDES(mu_);

  void work() EXCLUDES(mu_);
  void handle(const Work& work) EXCLUDES(mu_);
  void handlePair(const TelegramUpdate& update, const std::string& code, bool answerRefusal)
      EXCLUDES(mu_);
  void handleCommand(const TelegramUpdate& update) EXCLUDES(mu_);
  // Asks whether to carry out `command`, with the buttons "Ya" and "Batal".
  void ask(const TelegramUpdate& update, const ControlCommand& command) EXCLUDES(mu_);
  void sendLog(const TelegramUpdate& update, const ControlCommand& command);
  void handlePress(const TelegramUpdate& update) EXCLUDES(mu_);
  // Carries out a command that changes a bot, logged with who asked.
  std::string carryOut(const TelegramUser& user, const ControlCommand& command);

  // Bot API calls of the worker, with the token in force.
  void say(int64_t chat, const std::string& text, const boost::json::object& extra = {});
  void answerPress(const std::string& pressId, const std::string& text);
  void edit(int64_t chat, int64_t message, const std::string& text);
  std::string token() EXCLUDES(mu_);

  const BotApi api_;
  const ControlHooks hooks_;
  ActivityLog& log_;
  Clock& clock_;
  const std::chrono::milliseconds second_;

  mutable platform::Mutex mu_;
  platform::CondVar changed_;
  bool stopping_ GUARDED_BY(mu_) = false;
  bool started_ GUARDED_BY(mu_) = false;
  ControlOptions options_ GUARDED_BY(mu_);
  uint64_t generation_ GUARDED_BY(mu_) = 0;
  State state_ GUARDED_BY(mu_) = State::kOff;
  bool down_ GUARDED_BY(mu_) = false;
  std::optional<std::string> botName_ GUARDED_BY(mu_);
  int64_t offset_ GUARDED_BY(mu_) = 0;
  std::map<int64_t, std::string> names_ GUARDED_BY(mu_);
  ControlGate gate_ GUARDED_BY(mu_);
  PairingCode pairing_ GUARDED_BY(mu_);
  Confirmations confirmations_ GUARDED_BY(mu_);
  std::deque<Work> queue_ GUARDED_BY(mu_);
  // Whether updates were dropped since the worker last caught up.
  bool dropping_ GUARDED_BY(mu_) = false;
  // Pollers (and the look-up of a bot's name) run detached, since an
  // abandoned one may still wait for its answer; they are counted so that
  // destruction can wait for them.
  int pollers_ GUARDED_BY(mu_) = 0;
  std::thread worker_;
};

// "off", "connecting", "listening", "refused", "conflict".
const char* stateName(TelegramControl::State state);

#endif  // KESTREL_CONTROL_TELEGRAM_CONTROL_H_
