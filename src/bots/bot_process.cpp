#include "bots/bot_process.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "bots/bot_run.h"
#include "bots/line_splitter.h"
#include "bots/module_hint.h"
#include "bots/restart_schedule.h"
#include "platform/system.h"

namespace {

// A bot printing fast is handed over a batch at a time: after a batch of
// many lines, the run's thread waits a moment before it takes the next.
// Taking such output a line at a time would cost a wake-up and a system call
// per line, more CPU than the bot itself spends. A bot that prints now and
// then is still handed over at once, so its lines reach the dashboard
// without delay; its keeper holds far more than a bot prints meanwhile.
constexpr auto kCoalescingPause = std::chrono::milliseconds(2);
constexpr size_t kManyLines = 8;

constexpr char kEndFileStart[] = "kestrel-launcher.";
constexpr char kEndFileEnding[] = ".end";

// A run's id: random, so that nobody can guess its keeper's channel, and
// two runs never share one.
std::string newRunId() {
  std::random_device random;
  std::string id;
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 4; ++i) {
    uint32_t bits = random();
    for (int j = 0; j < 8; ++j) id += kDigits[(bits >> (4 * j)) & 0xF];
  }
  return id;
}

}  // namespace

void startDetachedThread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

std::string Bots::cancelledText(const BotProcess& bot) {
  return "Restart " + bot.Name + " yang direncanakan dibatalkan";
}

Bots::Bots(const std::vector<BotIdentity>& table, std::string folder, std::string pythonPath,
           ActivityLog& log, Scheduler& scheduler, ::Clock& clock, ThreadStarter startThread,
           std::shared_ptr<Keepers> keepers)
    : folder_(std::move(folder)),
      pythonPath_(std::move(pythonPath)),
      bootId_(platform::bootId()),
      log_(log),
      scheduler_(scheduler),
      clock_(clock),
      startThread_(std::move(startThread)),
      keepers_(keepers ? std::move(keepers) : std::make_shared<ChildKeepers>(clock)),
      record_(platform::joinPath(folder_, kRunRecordFile),
              [&clock] { clock.sleepFor(RunRecord::kRetryPause); }) {
  for (const BotIdentity& identity : table) bots_.emplace_back(identity);
}

std::vector<BotProcess*> Bots::select(std::string_view selector) {
  std::vector<BotProcess*> selected;
  for (BotProcess& bot : bots_) {
    if (selector == "all" || selector == bot.Selector) selected.push_back(&bot);
  }
  return selected;
}

std::string Bots::endFile(const std::string& runId) const {
  return platform::joinPath(folder_.empty() ? platform::currentDirectory() : folder_,
                            kEndFileStart + runId + kEndFileEnding);
}

void Bots::follow(BotProcess& bot, const std::shared_ptr<RunKeeper>& keeper, BotRun& run,
                  Cause cause, const std::shared_ptr<LastOutput>& output,
                  const std::shared_ptr<std::atomic<uint64_t>>& lines) {
  if (!run.awaitStart()) return;
  const std::string& name = bot.Name;
  // What a run taken over printed before this launcher came is said to be
  // so once it has all been handed over.
  const platform::KeeperHello& hello = keeper->hello();
  bool sayMeanwhile = cause == Cause::kAdoption && (hello.backlog > 0 || hello.dropped > 0);
  uint64_t backlog = cause == Cause::kAdoption ? hello.backlog : 0;
  uint64_t handed = 0;
  auto meanwhileLine = [&] {
    std::string text = "\xF0\x9F\x93\xA5 " + std::to_string(handed) + " baris dari " + name +
                       " selagi launcher tidak berjalan";
    if (hello.dropped > 0) {
      text += " (" + std::to_string(hello.dropped) + " baris terlama dibuang)";
    }
    return log_.formLine("System", text);
  };

  LineSplitter splitters[2];
  uint64_t acknowledged = 0;
  // Only whole lines are written; the start of a line stays with the keeper
  // until its end has come, so that a launcher after this one gets it whole.
  auto handOver = [&](uint64_t seq) {
    if (writtenWait_) writtenWait_();
    keeper->acknowledge({seq, static_cast<uint32_t>(splitters[0].pending()),
                         static_cast<uint32_t>(splitters[1].pending())});
    acknowledged = seq;
  };

  std::vector<LogLine> batch;
  size_t printed = 0;  // the bot's own lines in the batch
  auto collect = [&](std::string_view line) {
    batch.push_back(log_.formLine(name, line));
    ++printed;
    if (std::optional<std::string> text = moduleNote(run, line)) {
      batch.push_back(log_.formLine("System", *text));
    }
  };
  // Every line is noted, the watch on or off: turned on, it counts from the
  // run's real last line. Only a whole line counts: a line written in two
  // parts is one line, and what is said after it must follow it.
  auto noteHeard = [&] {
    if (printed == 0) return;
    // Counted per batch, not per line, and without a lock: a bot that
    // prints fast is not slowed down by being counted.
    lines->fetch_add(printed, std::memory_order_relaxed);
    printed = 0;
    Scheduler::Clock::time_point now = scheduler_.now();
    if (!output->heard(now)) return;
    if (std::optional<std::string> text = runSpeaksAgain(bot, run.number, now)) {
      batch.push_back(log_.formLine("System", *text));
    }
  };

  std::optional<platform::KeeperEnd> end;
  std::vector<platform::KeeperMessage> messages;
  uint64_t taken = 0;
  while (!end && keeper->next(&messages)) {
    for (platform::KeeperMessage& message : messages) {
      if (auto* said = std::get_if<platform::KeeperOutput>(&message)) {
        size_t before = printed;
        splitters[said->stream == platform::KeeperOutput::kErr].feed(said->bytes, collect);
        taken = said->seq;
        if (backlog > 0) {
          handed += printed - before;
          if (--backlog == 0 && sayMeanwhile) {
            batch.push_back(meanwhileLine());
            sayMeanwhile = false;
          }
        }
      } else if (auto* ended = std::get_if<platform::KeeperEnd>(&message)) {
        end = *ended;
      }
    }
    messages.clear();
    noteHeard();
    bool busy = batch.size() >= kManyLines;
    log_.addLines(batch);
    batch.clear();
    // Written down: the keeper need not keep it. The end is taken once it
    // has been handled.
    if (taken > acknowledged) handOver(taken);
    if (busy && !end) clock_.sleepFor(kCoalescingPause);
  }
  // A last line without its line end is a line the bot printed too.
  for (LineSplitter& splitter : splitters) splitter.finish(collect);
  noteHeard();
  if (sayMeanwhile) batch.push_back(meanwhileLine());
  log_.addLines(batch);
  runEnded(bot, keeper, run, cause, end);
  if (end) handOver(end->seq);
}

BotDecision Bots::take(BotProcess& bot, const BotInput& input) {
  BotDecision decision = decide(bot.State, input);
  bot.State = decision.next;
  bot.Running = countsAsRunning(decision.next);
  return decision;
}

std::string Bots::startBot(BotProcess& bot) {
  platform::MutexLock lock(bot.mu);
  BotDecision decision = take(bot, {BotInput::kStart});
  if (decision.reply == BotReply::kHeld) {
    return bot.Name + " sedang berhenti; dijalankan setelah berhenti";
  }
  if (decision.reply == BotReply::kAlreadyRunning) return bot.Name + " sudah berjalan";
  std::string message;
  startAsDecided(bot, decision, Cause::kRequest, &message);
  return message;
}

bool Bots::startAsDecided(BotProcess& bot, const BotDecision& decision, Cause cause,
                          std::string* message) {
  if (decision.has(BotAction::kCancelRestart)) cancelRestart(bot);
  if (decision.has(BotAction::kResetSchedule)) bot.LastWait.reset();
  if (!decision.has(BotAction::kStart) && !decision.has(BotAction::kRestart)) return false;
  if (launch(bot, message, cause)) return true;
  BotInput failed{BotInput::kStartFailed};
  failed.unattended = cause == Cause::kLaunch || cause == Cause::kRestart;
  failed.autoRestart = bot.AutoRestart;
  take(bot, failed);
  return false;
}

bool Bots::launch(BotProcess& bot, std::string* message, Cause cause) {
  if (platform::fileStatus(platform::joinPath(folder_, bot.Script)) ==
      platform::FileStatus::kMissing) {
    *message = "File " + bot.Script + " tidak ditemukan";
    return false;
  }
  if (pythonPath_.empty()) {
    *message = "Gagal start: no Python interpreter was found";
    return false;
  }
  std::string runId = newRunId();
  // Python writes to a pipe in the system's locale encoding (on Windows the
  // ANSI code page, with strict errors), so a bot printing an emoji would
  // die of it. The log reads UTF-8; ask for it, unless the user chose.
  platform::KeeperOrder order{bot.Selector,
                              bot.Script,
                              folder_.empty() ? platform::currentDirectory() : folder_,
                              runId,
                              endFile(runId),
                              pythonPath_,
                              {"-u", bot.Script},
                              {{"PYTHONIOENCODING", "utf-8"}}};
  std::string error;
  std::shared_ptr<RunKeeper> keeper = keepers_->start(order, &error);
  if (!keeper) {
    *message = "Gagal start: " + error;
    return false;
  }
  const platform::KeeperHello& hello = keeper->hello();
  RecordedRun recorded{bot.Selector, hello.pid,   hello.startTime, hello.startedAt,
                       pythonPath_,  bot.Script, bootId_,         runId};
  if (!begin(bot, keeper, recorded, scheduler_.now(), cause,
             "\xF0\x9F\x9A\x80 " + bot.Name + " STARTED (PID: " + std::to_string(hello.pid) + ")",
             &error)) {
    // Out of threads: the run goes, and the bot stays stopped.
    std::string ignored;
    keeper->force(&ignored);
    *message = "Gagal start: " + error;
    return false;
  }
  *message = bot.Name + " started";
  return true;
}

bool Bots::begin(BotProcess& bot, const std::shared_ptr<RunKeeper>& keeper,
                 const RecordedRun& recorded, Scheduler::Clock::time_point runStarted,
                 Cause cause, const std::string& line, std::string* error) {
  auto run = std::make_shared<BotRun>(bot.Runs + 1);
  auto output = std::make_shared<LastOutput>(scheduler_.now());
  auto lines = std::make_shared<std::atomic<uint64_t>>(0);
  try {
    startThread_([this, &bot, keeper, run, cause, output, lines] {
      follow(bot, keeper, *run, cause, output, lines);
    });
  } catch (const std::system_error& e) {
    *error = e.what();
    return false;
  }
  bot.Cmd = keeper;
  take(bot, {BotInput::kStarted});
  {
    platform::MutexLock reportLock(bot.reportMu);
    bot.report_.pid = recorded.pid;
    bot.report_.startedAt = recorded.startedAt;
    bot.report_.runStarted = runStarted;
    bot.report_.adopted = cause == Cause::kAdoption;
    // Counted with the rest, so that the details never show a restarted run
    // without its restart.
    if (cause == Cause::kRestart) ++bot.report_.restarts;
    bot.report_.lines = lines;
  }
  log_.addLog("System", line);
  ++bot.Runs;
  run->decideStart(true, runStarted);
  // Written while the bot's first lines are on their way, not before them.
  std::string recordError;
  recordWritten(record_.set(recorded, &recordError), recordError);
  if (observer_) {
    BotEvent started;
    started.bot = &bot;
    started.run = run->number;
    started.automatic = cause == Cause::kLaunch || cause == Cause::kRestart;
    started.restart = cause == Cause::kRestart;
    started.text = line;
    observer_(started);
  }
  bot.Watch.run = run->number;
  bot.Watch.output = output;
  if (bot.SilenceMinutes > 0) {
    planSilenceLook(bot, *output->last() + bot.SilenceMinutes * silenceMinute_);
  }
  return true;
}

void Bots::recordWritten(bool written, const std::string& error) {
  if (!written) {
    log_.addLog("System", std::string("\xE2\x9D\x8C Gagal menyimpan ") + kRunRecordFile + ": " +
                              error);
  }
}

void Bots::runEnded(BotProcess& bot, const std::shared_ptr<RunKeeper>& keeper, BotRun& run,
                    Cause cause, const std::optional<platform::KeeperEnd>& end) {
  Scheduler::Clock::duration ranFor = scheduler_.now() - run.startedAt();
  BotProcess::Exit ended{end ? end->code : std::nullopt, end ? end->signal : std::nullopt,
                         end ? end->at : clock_.secondsNow(), true,
                         std::chrono::duration_cast<std::chrono::seconds>(ranFor).count()};
  bool bySilence = false;
  platform::MutexLock lock(bot.mu);
  // A stop followed at once by a start has a new run by now, which must
  // stay marked running.
  bool current = bot.Cmd == keeper;
  BotDecision decision;
  if (current) {
    BotInput input{BotInput::kRunEnded};
    // A run taken over whose keeper was asked to end: by a Stop of an
    // earlier launcher, or by this one's silence watch.
    input.askedEarlier = cause == Cause::kAdoption && end && end->asked;
    input.autoRestart = bot.AutoRestart;
    decision = take(bot, input);
    ended.asked = decision.asked;
    bySilence = decision.bySilence;
    // The silent minutes were no work: the restart schedule counts the run
    // until its last line.
    if (bySilence && bot.Watch.since) {
      ranFor = std::max(*bot.Watch.since - run.startedAt(), Scheduler::Clock::duration::zero());
    }
    if (bot.Watch.run == run.number) endSilenceWatch(bot);
    // Nothing is left to force.
    scheduler_.cancel(bot.ForceTask);
    ++bot.ForcePlan;
    std::string error;
    recordWritten(record_.clear(bot.Selector, &error), error);
  }
  {
    platform::MutexLock reportLock(bot.reportMu);
    if (current) bot.report_.pid.reset();
    bot.report_.lastExit = ended;
  }
  std::string endLine = "\xE2\x9A\xA0\xEF\xB8\x8F " + bot.Name + " telah berhenti";
  log_.addLog("System", endLine);
  if (current) {
    bot.Ending.runEnded();
    platform::MutexLock reportLock(bot.reportMu);
    bot.report_.stopping = false;
    bot.report_.forceDue.reset();
  }
  std::optional<int64_t> restartIn;
  if (decision.has(BotAction::kPlanRestart)) restartIn = planRestart(bot, ranFor).count();
  if (observer_) {
    BotEvent event;
    event.kind = BotEvent::kEnded;
    event.bot = &bot;
    event.run = run.number;
    event.exit = ended;
    event.restartIn = restartIn;
    event.bySilence = bySilence;
    event.text = std::move(endLine);
    observer_(event);
  }
  // The Start that waited for this end, as it would have been carried out
  // then.
  std::string message;
  if (decision.has(BotAction::kStart) &&
      !startAsDecided(bot, decision, Cause::kRequest, &message)) {
    log_.addLog("System", "\xE2\x9D\x8C " + bot.Name + " gagal start: " + message);
  }
}

std::chrono::seconds Bots::planRestart(BotProcess& bot, Scheduler::Clock::duration ranFor) {
  std::chrono::seconds wait = nextRestartWait(bot.LastWait, ranFor);
  bot.LastWait = wait;
  Scheduler::Clock::time_point due = scheduler_.now() + wait;
  uint64_t plan = ++bot.RestartPlan;
  bot.RestartTask = scheduler_.runAt(due, [this, &bot, plan] { startAsPlanned(bot, plan); });
  {
    platform::MutexLock lock(bot.reportMu);
    bot.report_.restartDue = due;
  }
  log_.addLog("System", "\xF0\x9F\x94\x81 " + bot.Name + " dijalankan ulang dalam " +
                            std::to_string(wait.count()) + " detik");
  return wait;
}

void Bots::cancelRestart(BotProcess& bot) {
  scheduler_.cancel(bot.RestartTask);
  platform::MutexLock lock(bot.reportMu);
  bot.report_.restartDue.reset();
}

void Bots::startAsPlanned(BotProcess& bot, std::optional<uint64_t> restartPlan) {
  platform::MutexLock lock(bot.mu);
  bool isRestart = restartPlan.has_value();
  // A restart planned anew after the scheduler had taken this task is not
  // this one's. A start at launch is a Start as one by hand: it waits for a
  // run that ends, and starts afresh, so that a restart planned meanwhile
  // does not stay behind and take the next Stop for itself.
  if (isRestart && bot.RestartPlan != *restartPlan) return;
  BotDecision decision = take(bot, {isRestart ? BotInput::kRestartDue : BotInput::kStart});
  std::string message;
  if (startAsDecided(bot, decision, isRestart ? Cause::kRestart : Cause::kLaunch, &message) ||
      message.empty()) {
    return;
  }
  // Nobody waits for a reply: the log is the only place to say it.
  log_.addLog("System", "\xE2\x9D\x8C " + bot.Name +
                            (isRestart ? " gagal dijalankan ulang: " : " gagal start: ") +
                            message);
  if (bot.State == BotState::kRestartPlanned) {
    planRestart(bot, Scheduler::Clock::duration::zero());
  }
}

std::optional<BotUsage> Bots::usage(const BotProcess& bot) {
  BotProcess::Report report = bot.report();
  if (!report.pid) return std::nullopt;
  return sampler_.usage(bot.Selector, *report.pid, report.runStarted, scheduler_.now());
}

void Bots::setAutoRestart(BotProcess& bot, bool on) {
  platform::MutexLock lock(bot.mu);
  // Every change of the options sets every option again: a restart the
  // silence watch planned, which waits whatever this says, must outlive
  // a change of another option.
  if (bot.AutoRestart == on) return;
  bot.AutoRestart = on;
  if (on) return;
  BotDecision decision = take(bot, {BotInput::kAutoRestartOff});
  if (decision.has(BotAction::kResetSchedule)) bot.LastWait.reset();
  if (decision.has(BotAction::kCancelRestart)) cancelRestart(bot);
  if (decision.has(BotAction::kSayCancelled)) {
    log_.addLog("System", "\xE2\x8F\xB9\xEF\xB8\x8F " + cancelledText(bot));
  }
}

void Bots::startUnattended(const std::vector<BotProcess*>& bots,
                           std::chrono::milliseconds pause) {
  Scheduler::Clock::time_point due = scheduler_.now();
  for (BotProcess* bot : bots) {
    scheduler_.runAt(due, [this, bot] { startAsPlanned(*bot, std::nullopt); });
    due += pause;
  }
}

std::optional<std::string> Bots::moduleNote(BotRun& run, std::string_view line) const {
  std::optional<std::string> module = missingModuleIn(line);
  if (!module) return std::nullopt;
  // A module and its submodules are one hint.
  std::string key = isModulePath(*module) ? module->substr(0, module->find('.')) : *module;
  if (!run.firstMention(key)) return std::nullopt;
  bool hasRequirements =
      platform::fileStatus(platform::joinPath(folder_, "requirements.txt")) ==
      platform::FileStatus::kExists;
  return moduleHint(*module, platform::quoteForShell(pythonPath_), hasRequirements);
}

