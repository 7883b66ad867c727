/*
 * Runs control from Telegram on two kinds of thread: a poller, which fetches updates and queues
 * them, and one worker, which takes them off the queue, has the gate judge them and answers. mu_
 * guards what they share with calls from outside (options, offset, names, queue, questions,
 * pairing code), and changed_ wakes whoever waits. A new token or a turn of the on switch begins a
 * new generation; pollers and queued updates of an older one find their number stale and stop or
 * are dropped. Bot API calls and hooks run without mu_.
 */
#include "control/telegram_control.h"

#include <algorithm>
#include <boost/json/array.hpp>

#include "control/control_command.h"
#include "control/control_texts.h"
#include "core/utf8.h"

namespace json = boost::json;

namespace {

// The long poll's own time, and a margin for the answer to come back.
constexpr std::chrono::milliseconds kPollTimeout{(TelegramControl::kPollSeconds + 15) * 1000};

// An empty name stays empty rather than becoming a lone "@". botName_ is kept without the sign,
// and view() puts it back.
std::string withAt(std::string name) { return name.empty() ? name : "@" + name; }

std::string withoutAt(std::string name) {
  if (!name.empty() && name[0] == '@') name.erase(0, 1);
  return name;
}

}  // namespace

const char* stateName(TelegramControl::State state) {
  switch (state) {
    case TelegramControl::State::kOff: return "off";
    case TelegramControl::State::kConnecting: return "connecting";
    case TelegramControl::State::kListening: return "listening";
    case TelegramControl::State::kRefused: return "refused";
    case TelegramControl::State::kConflict: return "conflict";
  }
  return "off";
}

// The worker may run before the constructor returns, so the members work() touches must be
// declared, and so initialised, before worker_. `second` is the length of one second of the
// poller's waits.
TelegramControl::TelegramControl(BotApi api, ControlHooks hooks, ActivityLog& log, Clock& clock,
                                 std::chrono::milliseconds second)
    : api_(std::move(api)),
      hooks_(std::move(hooks)),
      log_(log),
      clock_(clock),
      second_(second),
      worker_([this] { work(); }) {}

// Pollers are detached but use this object, so destruction waits until each has counted itself
// out. The lock is released before the join, because work() needs mu_ to see stopping_.
TelegramControl::~TelegramControl() {
  {
    platform::MutexLock lock(mu_);
    stopping_ = true;
    changed_.notifyAll();
    while (pollers_ > 0) changed_.wait(mu_);
  }
  worker_.join();
}

void TelegramControl::apply(const ControlOptions& options) {
  platform::MutexLock lock(mu_);
  // The gate gets the new users whether or not polling restarts, so a removed user is no longer
  // obeyed from the next update judged.
  gate_.setUsers({options.users.begin(), options.users.end()});
  bool restart = options.botToken != options_.botToken || options.on != options_.on;
  // Update ids, the name and the users' names were learnt with the old token. An offset kept from
  // another bot could skip updates of the new one.
  if (options.botToken != options_.botToken) {
    botName_.reset();
    offset_ = 0;
    names_.clear();
  }
  options_ = options;
  // Before start() the options are only stored; start() then begins the first generation with
  // them.
  if (restart && started_) beginGeneration();
}

void TelegramControl::start() {
  platform::MutexLock lock(mu_);
  started_ = true;
  beginGeneration();
}

// Called with mu_ held. Raising generation_ is what ends the earlier poller: it finds its number
// stale at its next check. The queue is not emptied here, as handle() drops updates of an older
// generation.
void TelegramControl::beginGeneration() {
  uint64_t generation = ++generation_;
  // Otherwise the new generation's first good poll would log a reconnection for an outage of the
  // old one.
  down_ = false;
  // A button or a code meant for the bot as it was must not count for the
  // bot as it is now.
  confirmations_.clear();
  pairing_.end();
  // Wakes an old poller out of pause(), so that it ends now and not after a wait of up to a
  // minute.
  changed_.notifyAll();
  if (!options_.on || options_.botToken.empty()) {
    state_ = State::kOff;
    // The dashboard names the bot of a saved token while control is off
    // too, so that it can be turned on there.
    if (!options_.botToken.empty() && !botName_) {
      // One getMe and no polling. The token is read when the thread runs, so the name is stored
      // only if the generation still stands afterwards.
      spawn([this, generation] {
        std::string name;
        if (checkToken(token(), &name).kind != BotApiReply::kOk) return;
        platform::MutexLock lock(mu_);
        if (current(generation) && !name.empty()) botName_ = withoutAt(name);
      });
    }
    return;
  }
  state_ = State::kConnecting;
  spawn([this, generation] { poll(generation); });
}

// Called with mu_ held, and counts the thread before it exists, so the destructor can't see zero
// while one is about to start.
void TelegramControl::spawn(std::function<void()> body) {
  ++pollers_;
  std::thread([this, body = std::move(body)] {
    body();
    platform::MutexLock done(mu_);
    --pollers_;
    // Notified under mu_, so the destructor can't go on and destroy changed_ while this call still
    // uses it.
    changed_.notifyAll();
  }).detach();
}

TelegramControl::View TelegramControl::view() const {
  platform::MutexLock lock(mu_);
  View view;
  view.on = options_.on;
  if (botName_) view.bot = withAt(*botName_);
  view.state = state_;
  for (int64_t id : options_.users) {
    auto name = names_.find(id);
    // A user whose name is not known yet is still listed, with no name.
    view.users.emplace_back(id, name == names_.end() ? std::nullopt
                                                     : std::optional<std::string>(name->second));
  }
  return view;
}

std::optional<std::string> TelegramControl::userName(int64_t id) const {
  platform::MutexLock lock(mu_);
  auto name = names_.find(id);
  if (name == names_.end()) return std::nullopt;
  return name->second;
}

// Takes no lock, as the call may be slow. `name` is written, with its "@", only when the answer
// holds a username, so a kOk reply can leave it untouched.
BotApiReply TelegramControl::checkToken(const std::string& token, std::string* name) const {
  BotApiReply reply = api_.call(token, "getMe", {});
  if (reply.kind == BotApiReply::kOk && reply.result.is_object()) {
    const json::value* username = reply.result.get_object().if_contains("username");
    if (username && username->is_string()) {
      *name = withAt(oneLine(std::string(username->get_string()), 64));
    }
  }
  return reply;
}

// To be called after apply() when the token is new, since apply() forgets the name on a change of
// token.
void TelegramControl::knowBotName(std::string name) {
  platform::MutexLock lock(mu_);
  botName_ = withoutAt(std::move(name));
}

bool TelegramControl::newCode(std::string* code, int64_t* secondsLeft) {
  platform::MutexLock lock(mu_);
  // While control is off no poller would receive the code, so none is made.
  if (!options_.on || options_.botToken.empty()) return false;
  *code = newPairingCode();
  // One reading of the clock serves both calls, so the seconds reported are the code's whole life.
  auto now = clock_.now();
  pairing_.issue(*code, now);
  *secondsLeft = pairing_.secondsLeft(now).value_or(0);
  return true;
}

bool TelegramControl::hasToken() const {
  platform::MutexLock lock(mu_);
  return !options_.botToken.empty();
}

// Returns a copy made under mu_, so a call can use it while apply() replaces the options. Must not
// be called with mu_ held, and so neither must say(), edit() or answerPress().
std::string TelegramControl::token() {
  platform::MutexLock lock(mu_);
  return options_.botToken;
}

// Waits in a loop because changed_ is also notified for queued updates and ended pollers, which
// must not cut the wait short. False means the generation is over and the poller must end.
bool TelegramControl::pause(uint64_t generation, std::chrono::milliseconds wait) {
  auto until = clock_.now() + wait;
  platform::MutexLock lock(mu_);
  while (current(generation) && clock_.now() < until) {
    clock_.waitUntil(changed_, mu_, until);
  }
  return current(generation);
}

void TelegramControl::reachable(bool yes, const std::string& why) {
  // Logs changes only: with down_ false, a first failure passes this line and is logged, a second
  // finds down_ true and returns, and the next success logs the reconnection. The caller holds
  // mu_.
  if (yes == !down_) return;
  down_ = !yes;
  log_.addLog("System", yes ? "\xE2\x9C\x85 Kontrol Telegram tersambung lagi"
                            : "\xE2\x9D\x8C Kontrol Telegram tidak tersambung: " + why +
                                  "; dicoba lagi");
}

void TelegramControl::learnNames(uint64_t generation, const std::string& token) {
  // The ids are copied out first, so mu_ is free during the getChat calls.
  std::vector<int64_t> unknown;
  {
    platform::MutexLock lock(mu_);
    for (int64_t id : options_.users) {
      if (!names_.count(id)) unknown.push_back(id);
    }
  }
  for (int64_t id : unknown) {
    BotApiReply reply = api_.call(token, "getChat", {{"chat_id", id}});
    // A user whose chat can't be read stays nameless until they write or another generation asks
    // again.
    if (reply.kind != BotApiReply::kOk || !reply.result.is_object()) continue;
    const json::object& chat = reply.result.get_object();
    TelegramUser who;
    who.id = id;
    auto text = [&](const char* key) {
      const json::value* value = chat.if_contains(key);
      return value && value->is_string() ? std::string(value->get_string()) : std::string();
    };
    who.firstName = text("first_name");
    who.lastName = text("last_name");
    who.username = text("username");
    platform::MutexLock lock(mu_);
    // The token may have changed during the call, and names_ been cleared for it.
    if (!current(generation)) return;
    // emplace keeps a name the worker stored meanwhile from the user's own message, which is
    // newer.
    names_.emplace(id, displayName(who));
  }
}

// The life of one generation's poller. Until a first list is read, it asks for the latest update
// without waiting; from then on it long-polls from offset_. It ends when the generation is stale
// or afterPoll() gives no wait.
void TelegramControl::poll(uint64_t generation) {
  std::optional<std::chrono::seconds> failures;
  bool named = false;
  bool caughtUp = false;
  for (;;) {
    std::string token;
    int64_t offset;
    {
      // Token and offset are read under one lock, so that they belong to the same bot.
      platform::MutexLock lock(mu_);
      if (!current(generation)) return;
      token = options_.botToken;
      offset = offset_;
    }
    // Tried before each poll until getMe succeeds. A failure here doesn't stop the loop: the
    // answer to getUpdates decides the state and the wait.
    if (!named) {
      std::string name;
      BotApiReply me = checkToken(token, &name);
      if (me.kind == BotApiReply::kOk) {
        {
          // An answer that comes after the token changed names another bot.
          platform::MutexLock lock(mu_);
          if (!current(generation)) return;
          botName_ = withoutAt(name);
        }
        learnNames(generation, token);
        named = true;
      }
    }
    json::object parameters{{"allowed_updates", json::array{"message", "callback_query"}}};
    if (caughtUp) {
      parameters["timeout"] = kPollSeconds;
      // An offset of 0 means no update has been seen with this token, so there is nothing to
      // confirm.
      if (offset > 0) parameters["offset"] = offset;
    } else {
      // Only the latest update, at once: Telegram forgets those before it,
      // and this one is counted past.
      parameters["timeout"] = 0;
      parameters["offset"] = -1;
    }
    BotApiReply reply = api_.call(token, "getUpdates", parameters, kPollTimeout);
    std::optional<std::chrono::milliseconds> wait =
        afterPoll(generation, reply, &failures, &caughtUp);
    if (!wait) return;
    // A zero wait polls again at once, as the long poll itself does the waiting.
    if (wait->count() > 0 && !pause(generation, *wait)) return;
  }
}

// Turns one answer into queued updates, the state shown, log lines and the wait before the next
// poll. Nothing returned ends the poller.
std::optional<std::chrono::milliseconds> TelegramControl::afterPoll(
    uint64_t generation, const BotApiReply& reply, std::optional<std::chrono::seconds>* failures,
    bool* caughtUp) {
  UpdateList list;
  if (reply.kind == BotApiReply::kOk) list = readUpdates(reply.result);
  PollStep step = nextPollStep(reply, list.whole, *failures);
  *failures = step.failures;
  platform::MutexLock lock(mu_);
  // Updates fetched for an older generation are neither queued nor counted, since offset_ may
  // already belong to another bot.
  if (!current(generation)) return std::nullopt;
  // Whatever else the answer says, the updates it could read are Telegram's.
  for (TelegramUpdate& update : list.updates) {
    // Asking from id + 1 tells Telegram that the update was received; max keeps the offset from
    // ever going back.
    offset_ = std::max(offset_, update.id + 1);
    // caughtUp turns true only below, so the first list is counted but not carried out: with a
    // latest id of 41, offset_ becomes 42 and nothing is queued. Commands sent while nobody
    // listened thus do nothing.
    if (*caughtUp) queue_.push_back({generation, std::move(update)});
  }
  if (queue_.size() > kQueueLimit) {
    // The oldest go first: at three over the limit, the first three are erased. dropping_ keeps
    // this to one log line until work() has emptied the queue.
    queue_.erase(queue_.begin(), queue_.end() - static_cast<std::ptrdiff_t>(kQueueLimit));
    if (!dropping_) {
      log_.addLog("System", "\xE2\x9A\xA0\xEF\xB8\x8F Kontrol Telegram: lebih dari " +
                                std::to_string(kQueueLimit) +
                                " pesan menunggu; pesan yang terlama dibuang");
    }
    dropping_ = true;
  }
  if (!list.updates.empty()) changed_.notifyAll();
  switch (step.outcome) {
    case PollStep::kUpdates:
      *caughtUp = true;
      state_ = State::kListening;
      reachable(true, "");
      break;
    case PollStep::kDown:
      state_ = State::kConnecting;
      // A kOk reply has no error to quote, so an unreadable list gets a text of its own.
      reachable(false, reply.kind == BotApiReply::kOk
                           ? "jawaban getUpdates tanpa daftar update yang bisa dibaca"
                           : reply.description);
      break;
    case PollStep::kRefused:
      // Logged once without a flag, because this step has no wait and the poller ends here.
      state_ = State::kRefused;
      log_.addLog("System", "\xE2\x9D\x8C Kontrol Telegram: token bot kontrol ditolak (" +
                                reply.description + "); berhenti sampai tokennya diganti");
      break;
    case PollStep::kConflict:
      // The conflict is met again at each retry, so it is logged only on entering the state.
      if (state_ != State::kConflict) {
        log_.addLog("System",
                    "\xE2\x9D\x8C Kontrol Telegram: bot kontrol sedang dibaca program lain atau "
                    "memakai webhook (" + reply.description + "); dicoba lagi tiap 60 detik");
      }
      state_ = State::kConflict;
      // The conflict replaces any outage: a poll that works next logs no reconnection, and an
      // outage after it is logged afresh.
      down_ = false;
      break;
    // A pause Telegram asks for is no outage, so the state and down_ stay as they are.
    case PollStep::kTooMany:
      break;
  }
  if (!step.wait) return std::nullopt;
  // The step counts in seconds and second_ gives their length: 4 s with a second_ of 10 ms waits
  // 40 ms.
  return step.wait->count() * second_;
}

// Handles one update at a time, in queue order, with mu_ released so that polling goes on
// meanwhile. Updates still queued at destruction are not handled.
void TelegramControl::work() {
  for (;;) {
    Work next;
    {
      platform::MutexLock lock(mu_);
      while (!stopping_ && queue_.empty()) changed_.wait(mu_);
      if (stopping_) return;
      next = std::move(queue_.front());
      queue_.pop_front();
      // Reset only once the queue is empty, so a queue hovering at its limit doesn't log at every
      // drop.
      if (queue_.empty()) dropping_ = false;
    }
    handle(next);
  }
}

void TelegramControl::handle(const Work& work) {
  const TelegramUpdate& update = work.update;
  ControlGate::Admission admission;
  {
    platform::MutexLock lock(mu_);
    // The update may have been queued for a token or a setting that no longer holds.
    if (!current(work.generation)) return;
    admission = gate_.admit(update, clock_.now());
    // Names are kept here for paired users alone, so strangers can't make names_ grow.
    if (admission.verdict == ControlGate::Verdict::kObey) {
      names_[update.from.id] = displayName(update.from);
    }
  }
  switch (admission.verdict) {
    case ControlGate::Verdict::kIgnore:
      return;
    case ControlGate::Verdict::kStranger:
      if (admission.logSender) {
        log_.addLog("System", strangerLogLine(displayName(update.from), update.from.id));
      }
      if (admission.hint) say(update.chatId, fromHost(hooks_.host, pairingHintText(hooks_.host)));
      return;
    // The gate gives this verdict once, then kIgnore until a command is let through again, so one
    // notice goes out.
    case ControlGate::Verdict::kTooMany:
      say(update.chatId, fromHost(hooks_.host, tooManyText()));
      return;
    case ControlGate::Verdict::kPair:
      handlePair(update, parseCommand(update.text, hooks_.selectors).code,
                 admission.answerRefusal);
      return;
    case ControlGate::Verdict::kObey:
      if (update.kind == TelegramUpdate::kButton) {
        handlePress(update);
      } else {
        handleCommand(update);
      }
      return;
  }
}

// A right code is used up by attempt() before the user is saved, so when saving fails the user
// needs a new code.
void TelegramControl::handlePair(const TelegramUpdate& update, const std::string& code,
                                 bool answerRefusal) {
  PairingCode::Result result;
  {
    platform::MutexLock lock(mu_);
    result = pairing_.attempt(update.from.id, code, clock_.now());
  }
  if (result == PairingCode::Result::kIgnored) return;
  if (result == PairingCode::Result::kRefused) {
    if (answerRefusal) say(update.chatId, fromHost(hooks_.host, pairRefusedText()));
    return;
  }
  ControlEdit edit;
  edit.addUser = update.from.id;
  // Called without mu_, so the hook is free to come back through apply(), which locks it.
  OptionsStore::Outcome saved = hooks_.save(edit);
  if (saved.kind != OptionsStore::Outcome::kSaved) {
    log_.addLog("System", "\xE2\x9D\x8C Telegram " + displayName(update.from) +
                              " tidak bisa dipasangkan: " + saved.error);
    say(update.chatId, fromHost(hooks_.host, "\xE2\x9D\x8C Gagal menyimpan: " + saved.error));
    return;
  }
  {
    platform::MutexLock lock(mu_);
    // Stored here because learnNames() runs once a generation, and a change of users alone begins
    // none.
    names_[update.from.id] = displayName(update.from);
  }
  log_.addLog("System", pairedLogLine(displayName(update.from), update.from.id));
  say(update.chatId, fromHost(hooks_.host, pairedText(hooks_.host)));
}

std::string TelegramControl::carryOut(const TelegramUser& user, const ControlCommand& command) {
  // Logged first, so the line naming who asked stands before what the bots log.
  log_.addLog("System", commandLogLine(oneLine(user.firstName, 64), user.id, commandText(command)));
  if (command.kind == ControlCommand::kStart) return hooks_.start(command.target);
  std::string stopped = hooks_.stop(command.target);
  if (command.kind == ControlCommand::kStop) return stopped;
  // A restart starts the target whatever the stop answered, and the reply shows both answers.
  return stopped + " | " + hooks_.start(command.target);
}

// Replies made here leave through the one say() at the end; /log and the commands that change a
// bot send their own message and return.
void TelegramControl::handleCommand(const TelegramUpdate& update) {
  ControlCommand command = parseCommand(update.text, hooks_.selectors);
  std::string reply;
  switch (command.kind) {
    case ControlCommand::kHelp:
      reply = helpText(hooks_.selectors);
      break;
    case ControlCommand::kInvalid:
      reply = usageText(command.usage, hooks_.selectors);
      break;
    // Only paired users get this far, so the code is not tried and stays valid for someone else.
    case ControlCommand::kPair:
      reply = alreadyPairedText();
      break;
    case ControlCommand::kStatus:
      reply = statusText(hooks_.status(), hooks_.version);
      break;
    case ControlCommand::kLog:
      sendLog(update, command);
      return;
    case ControlCommand::kStart:
    case ControlCommand::kStop:
    case ControlCommand::kRestart:
      // A link can make a phone send "/start all" when tapped: starting is
      // asked as stopping is.
      ask(update, command);
      return;
  }
  say(update.chatId, fromHost(hooks_.host, reply));
}

void TelegramControl::sendLog(const TelegramUpdate& update, const ControlCommand& command) {
  // at() throws for an unknown selector, so this relies on parseCommand() giving kLog a known one.
  const std::string& name = hooks_.botNames.at(command.target);
  KnownSecrets secrets = hooks_.secrets();
  // With an incomplete list, a line could hold a secret that withLines() was not told of, so no
  // line is sent.
  if (!secrets.complete) {
    say(update.chatId, fromHost(hooks_.host, logWithheldText(name, kLinesWithheld)));
    return;
  }
  std::vector<std::string> lines =
      hooks_.lastLines(command.target, static_cast<size_t>(command.lines));
  // Goes in as the number of lines read and comes back as the number that fit. If 50 were read and
  // 38 fit, the first 12 are erased and the text is built again with a heading for 38.
  size_t shown = lines.size();
  std::string text = withLines(fromHost(hooks_.host, logHeading(name, shown)), "", lines,
                               secrets.values, kMessageLimit, &shown);
  if (shown < lines.size()) {
    // The heading says how many lines the message holds: fewer fit.
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(shown));
    text = withLines(fromHost(hooks_.host, logHeading(name, shown)), "", lines, secrets.values);
  }
  say(update.chatId, text);
}

// The command is kept in confirmations_ and comes back from press(). The question is open before
// its message is sent, so even a quick press finds it.
void TelegramControl::ask(const TelegramUpdate& update, const ControlCommand& command) {
  Confirmations::Buttons buttons;
  {
    platform::MutexLock lock(mu_);
    buttons = confirmations_.ask(update.from.id, command, clock_.now());
  }
  json::array row;
  row.push_back(json::object{{"text", kYesButton}, {"callback_data", buttons.yes}});
  row.push_back(json::object{{"text", kNoButton}, {"callback_data", buttons.no}});
  // One row of buttons in a list of rows, pushed rather than braced: some
  // compilers take json::array{row} for a copy of the row.
  json::array keyboard;
  keyboard.push_back(std::move(row));
  json::object markup{{"inline_keyboard", std::move(keyboard)}};
  say(update.chatId, fromHost(hooks_.host, confirmQuestion(commandText(command))),
      {{"reply_markup", std::move(markup)}});
}

void TelegramControl::handlePress(const TelegramUpdate& update) {
  Confirmations::Answer answer;
  {
    platform::MutexLock lock(mu_);
    answer = confirmations_.press(update.data, update.from.id, clock_.now());
  }
  switch (answer.kind) {
    case Confirmations::Answer::kNotYours:
      // The message is left alone, since the one who asked may still press its buttons.
      answerPress(update.pressId, kNotYoursPress);
      return;
    case Confirmations::Answer::kExpired:
      answerPress(update.pressId, kExpiredPress);
      // edit() sends no reply_markup, so Telegram also removes the buttons from the message.
      edit(update.chatId, update.messageId, fromHost(hooks_.host, kExpiredPress));
      return;
    case Confirmations::Answer::kCancelled:
      answerPress(update.pressId, "");
      edit(update.chatId, update.messageId,
           fromHost(hooks_.host, cancelledText(commandText(answer.command))));
      return;
    case Confirmations::Answer::kDo:
      // Answered before the command runs, because Telegram shows the button as busy until then and
      // a stop or start may take a while. The message is edited afterwards, with the outcome.
      answerPress(update.pressId, "");
      edit(update.chatId, update.messageId,
           fromHost(hooks_.host, carryOut(update.from, answer.command)));
      return;
  }
}

// `extra` is copied first, so the chat and text set here win over members of the same name. The
// reply is not looked at: a message that fails is not sent again.
void TelegramControl::say(int64_t chat, const std::string& text, const json::object& extra) {
  json::object parameters = extra;
  parameters["chat_id"] = chat;
  parameters["text"] = fitText(text, hooks_.secrets().values);
  api_.call(token(), "sendMessage", parameters);
}

void TelegramControl::answerPress(const std::string& pressId, const std::string& text) {
  json::object parameters{{"callback_query_id", pressId}};
  // Without a text the call only ends the button's busy state and shows the user nothing.
  if (!text.empty()) parameters["text"] = text;
  api_.call(token(), "answerCallbackQuery", parameters);
}

// The secrets are fetched anew for each message, here as in say(), so that fitText() gets the
// present list.
void TelegramControl::edit(int64_t chat, int64_t message, const std::string& text) {
  api_.call(token(), "editMessageText",
            {{"chat_id", chat}, {"message_id", message},
             {"text", fitText(text, hooks_.secrets().values)}});
}
