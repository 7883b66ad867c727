#include "bots/bot_process.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "bots/line_splitter.h"
#include "bots/module_hint.h"
#include "bots/restart_schedule.h"
#include "platform/system.h"

namespace {

constexpr size_t kReadSize = 64 * 1024;

// A bot printing fast is read a batch at a time: when a read that emptied
// the pipe brought many lines, or a few lines soon after the previous read,
// the pump waits a moment before reading again. Taking such output a line at
// a time would cost a wake-up and a system call per line, more CPU than the
// bot itself spends. A bot that prints now and then is still read at once,
// so its lines reach the dashboard without delay. The pipe holds far more than
// a bot can print meanwhile.
constexpr auto kCoalescingPause = std::chrono::milliseconds(2);
constexpr auto kBusyGap = std::chrono::microseconds(1500);
constexpr size_t kManyLines = 8;

}  // namespace

// What the three threads of one run wait for. They exist before the bot is
// declared started, so that a system out of threads fails the start instead
// of ending the launcher, but they touch nothing until the start is decided:
// the STARTED line comes before every line of the run. The end line waits
// for the pumps, so that it follows the bot's last lines. A run taken over
// from an earlier launcher has a watcher and no pumps.
class BotRun {
 public:
  BotRun(uint64_t number, int pumps) : number(number), pumpsRunning_(pumps) {}

  // Which of its bot's runs this is.
  const uint64_t number;

  // Blocks until the start is decided; true when it went ahead.
  bool awaitStart() EXCLUDES(mu_) {
    platform::MutexLock lock(mu_);
    while (start_ == Start::kPending) changed_.wait(mu_);
    return start_ == Start::kGo;
  }

  // `at`: when a run that goes ahead started.
  void decideStart(bool go, Scheduler::Clock::time_point at = {}) EXCLUDES(mu_) {
    platform::MutexLock lock(mu_);
    start_ = go ? Start::kGo : Start::kAbandoned;
    startedAt_ = at;
    changed_.notifyAll();
  }

  Scheduler::Clock::time_point startedAt() EXCLUDES(mu_) {
    platform::MutexLock lock(mu_);
    return startedAt_;
  }

  void pumpEnded() EXCLUDES(mu_) {
    platform::MutexLock lock(mu_);
    --pumpsRunning_;
    changed_.notifyAll();
  }

  // Whether a missing module `key` is mentioned for the first time in this
  // run. A bot that names a great many stops getting hints, so that its
  // output cannot make the launcher's memory grow.
  bool firstMention(const std::string& key) EXCLUDES(mu_) {
    platform::MutexLock lock(mu_);
    if (mentioned_.size() >= kMaxMentions) return false;
    return mentioned_.insert(key).second;
  }

  // A grandchild that inherited the pipes may keep them open for ever, so
  // the wait has a bound.
  void awaitPumps(std::chrono::milliseconds bound) EXCLUDES(mu_) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    platform::MutexLock lock(mu_);
    while (pumpsRunning_ > 0 && std::chrono::steady_clock::now() < deadline) {
      changed_.waitUntil(mu_, deadline);
    }
  }

 private:
  enum class Start { kPending, kGo, kAbandoned };
  platform::Mutex mu_;
  platform::CondVar changed_;
  Start start_ GUARDED_BY(mu_) = Start::kPending;
  Scheduler::Clock::time_point startedAt_ GUARDED_BY(mu_);
  int pumpsRunning_ GUARDED_BY(mu_);
  static constexpr size_t kMaxMentions = 20;
  std::set<std::string> mentioned_ GUARDED_BY(mu_);
};

namespace {

constexpr auto kPumpsBound = std::chrono::seconds(1);

void pump(ActivityLog& log, const std::string& name, platform::PipeReader& stream, BotRun& run,
          const SystemNote& note, const ReadNote& heard) {
  if (run.awaitStart()) streamLog(log, name, stream, note, heard);
  run.pumpEnded();
}

std::string cancelledText(const BotProcess& bot) {
  return "Restart " + bot.Name + " yang direncanakan dibatalkan";
}

}  // namespace

void startDetachedThread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

Bots::Bots(const std::vector<BotIdentity>& table, std::string folder, std::string pythonPath,
           ActivityLog& log, Scheduler& scheduler, ThreadStarter startThread)
    : folder_(std::move(folder)),
      pythonPath_(std::move(pythonPath)),
      log_(log),
      scheduler_(scheduler),
      startThread_(std::move(startThread)),
      record_(platform::joinPath(folder_, kRunRecordFile)) {
  for (const BotIdentity& identity : table) bots_.emplace_back(identity);
}

std::vector<BotProcess*> Bots::select(std::string_view selector) {
  std::vector<BotProcess*> selected;
  for (BotProcess& bot : bots_) {
    if (selector == "all" || selector == bot.Selector) selected.push_back(&bot);
  }
  return selected;
}

void streamLog(ActivityLog& log, const std::string& source, platform::PipeReader& stream,
               const SystemNote& note, const ReadNote& heard) {
  LineSplitter splitter;
  std::vector<LogLine> batch;
  size_t printed = 0;  // the bot's own lines in the batch
  auto collect = [&](std::string_view line) {
    batch.push_back(log.formLine(source, line));
    ++printed;
    if (!note) return;
    if (std::optional<std::string> text = note(line)) {
      batch.push_back(log.formLine("System", *text));
    }
  };
  // Not zero-filled: pages the reads never reach stay unallocated.
  std::unique_ptr<char[]> buffer(new char[kReadSize]);
  auto previousRead = std::chrono::steady_clock::time_point();
  for (;;) {
    size_t n = stream.read(buffer.get(), kReadSize);
    if (n == 0) break;
    auto now = std::chrono::steady_clock::now();
    splitter.feed(std::string_view(buffer.get(), n), collect);
    // Only a whole line counts: a line written in two parts is one line,
    // and what is said after it must follow it.
    if (heard && printed > 0) {
      if (std::optional<std::string> text = heard(printed)) {
        batch.push_back(log.formLine("System", *text));
      }
    }
    printed = 0;
    bool busy = n < kReadSize &&
                (batch.size() >= kManyLines || (batch.size() > 1 && now - previousRead < kBusyGap));
    previousRead = now;
    log.addLines(batch);
    batch.clear();
    if (busy) std::this_thread::sleep_for(kCoalescingPause);
  }
  // A last line without its line end is a line the bot printed too.
  splitter.finish(collect);
  if (heard && printed > 0) {
    if (std::optional<std::string> text = heard(printed)) {
      batch.push_back(log.formLine("System", *text));
    }
  }
  log.addLines(batch);
}

std::string Bots::startBot(BotProcess& bot) {
  platform::MutexLock lock(bot.mu);
  if (bot.Running) return bot.Name + " sudah berjalan";
  cancelRestart(bot);
  bot.LastWait.reset();
  std::string message;
  launch(bot, &message);
  return message;
}

bool Bots::launch(BotProcess& bot, std::string* message, Cause cause) {
  if (bot.Running) {
    *message = bot.Name + " sudah berjalan";
    return false;
  }
  if (platform::fileStatus(platform::joinPath(folder_, bot.Script)) ==
      platform::FileStatus::kMissing) {
    *message = "File " + bot.Script + " tidak ditemukan";
    return false;
  }
  if (pythonPath_.empty()) {
    *message = "Gagal start: no Python interpreter was found";
    return false;
  }
  platform::StartedChild started;
  std::string error;
  // Python writes to a pipe in the system's locale encoding (on Windows the
  // ANSI code page, with strict errors), so a bot printing an emoji would
  // die of it. The log reads UTF-8; ask for it, unless the user chose.
  if (!platform::startChild(pythonPath_, {"-u", bot.Script},
                            folder_.empty() ? platform::currentDirectory() : folder_,
                            {{"PYTHONIOENCODING", "utf-8"}}, &started, &error)) {
    *message = "Gagal start: " + error;
    return false;
  }
  std::shared_ptr<platform::ChildProcess> child = started.process;
  auto run = std::make_shared<BotRun>(bot.Runs + 1, 2);
  auto output = std::make_shared<LastOutput>(scheduler_.now());
  auto lines = std::make_shared<std::atomic<uint64_t>>(0);
  ActivityLog& log = log_;
  const std::string& name = bot.Name;
  bool watching = false;
  try {
    startThread_([this, &bot, child, run] { runEnded(bot, child, *run); });
    watching = true;
    // The readers are shared so that a copy of the body, which the thread
    // starter may make, does not take them from it.
    std::shared_ptr<platform::PipeReader> out = std::move(started.standardOutput);
    std::shared_ptr<platform::PipeReader> err = std::move(started.standardError);
    SystemNote note = [this, run](std::string_view line) { return moduleNote(*run, line); };
    // Every line is noted, the watch on or off: turned on, it counts from
    // the run's real last line.
    ReadNote heard = [this, &bot, output, lines,
                      number = run->number](size_t printed) -> std::optional<std::string> {
      // Counted per read, not per line, and without a lock: a bot that
      // prints fast is not slowed down by being counted.
      lines->fetch_add(printed, std::memory_order_relaxed);
      Scheduler::Clock::time_point now = scheduler_.now();
      if (!output->heard(now)) return std::nullopt;
      return runSpeaksAgain(bot, number, now);
    };
    startThread_([&log, &name, run, out, note, heard] { pump(log, name, *out, *run, note, heard); });
    startThread_([&log, &name, run, err, note, heard] { pump(log, name, *err, *run, note, heard); });
  } catch (const std::system_error& e) {
    // Out of threads: the child goes, and the bot stays stopped. Whichever
    // threads exist end without a word; a watcher reaps the child.
    child->terminate();
    run->decideStart(false);
    if (!watching) child->wait();
    *message = "Gagal start: " + std::string(e.what());
    return false;
  }
  RecordedRun recorded{bot.Selector,           child->pid(), child->startTime(),
                       platform::secondsNow(), pythonPath_,  bot.Script};
  begin(bot, child, *run, recorded, scheduler_.now(), cause,
        "\xF0\x9F\x9A\x80 " + bot.Name + " STARTED (PID: " + std::to_string(child->pid()) + ")",
        lines);
  // Only a run whose output is captured can be watched for silence: a run
  // taken over from an earlier launcher would always seem silent.
  bot.Watch.run = run->number;
  bot.Watch.output = output;
  bot.Watch.ending = false;
  if (bot.SilenceMinutes > 0) {
    planSilenceLook(bot, *output->last() + bot.SilenceMinutes * silenceMinute_);
  }
  *message = bot.Name + " started";
  return true;
}

void Bots::begin(BotProcess& bot, const std::shared_ptr<platform::ChildProcess>& child,
                 BotRun& run, const RecordedRun& recorded, Scheduler::Clock::time_point runStarted,
                 Cause cause, const std::string& line,
                 std::shared_ptr<const std::atomic<uint64_t>> lines) {
  bot.Cmd = child;
  bot.Running = true;
  {
    platform::MutexLock reportLock(bot.reportMu);
    bot.report_.pid = child->pid();
    bot.report_.startedAt = recorded.startedAt;
    bot.report_.runStarted = runStarted;
    bot.report_.adopted = cause == Cause::kAdoption;
    // Counted with the rest, so that the details never show a restarted run
    // without its restart.
    if (cause == Cause::kRestart) ++bot.report_.restarts;
    // A run taken over has no output to count: the last run's count stays.
    if (lines) bot.report_.lines = std::move(lines);
  }
  log_.addLog("System", line);
  ++bot.Runs;
  run.decideStart(true, runStarted);
  // Written while the bot's first lines are on their way, not before them.
  std::string error;
  recordWritten(record_.set(recorded, &error), error);
  if (observer_) {
    BotEvent started;
    started.bot = &bot;
    started.run = run.number;
    started.automatic = cause == Cause::kLaunch || cause == Cause::kRestart;
    started.restart = cause == Cause::kRestart;
    started.text = line;
    observer_(started);
  }
}

void Bots::adoptRecordedRuns() {
  for (const RecordedRun& recorded : record_.read()) {
    for (BotProcess& bot : bots_) {
      if (bot.Selector != recorded.selector || bot.Script != recorded.script) continue;
      std::shared_ptr<platform::ChildProcess> process =
          platform::adoptProcess(recorded.pid, recorded.startTime);
      if (!process) continue;
      platform::MutexLock lock(bot.mu);
      adopt(bot, process, recorded);
    }
  }
  // Runs that ended meanwhile, or whose pid went to another process, are
  // dropped.
  std::string error;
  recordWritten(record_.write(&error), error);
}

void Bots::adopt(BotProcess& bot, const std::shared_ptr<platform::ChildProcess>& process,
                 const RecordedRun& recorded) {
  auto run = std::make_shared<BotRun>(bot.Runs + 1, 0);
  try {
    startThread_([this, &bot, process, run] { runEnded(bot, process, *run); });
  } catch (const std::system_error&) {
    // Nothing would notice its end: it is left alone, as by a launcher that
    // found no record.
    return;
  }
  // It has been running since the earlier launcher started it: the uptime,
  // the CPU share and the restart schedule count from then.
  std::chrono::seconds ranSoFar(std::max<int64_t>(platform::secondsNow() - recorded.startedAt, 0));
  begin(bot, process, *run, recorded, scheduler_.now() - ranSoFar, Cause::kAdoption,
        "\xE2\x9A\xA0\xEF\xB8\x8F " + bot.Name +
            " masih berjalan dari launcher sebelumnya (PID " + std::to_string(process->pid()) +
            "); keluarannya tidak tertangkap. Stop lalu Start untuk menangkapnya lagi.",
        nullptr);
}

void Bots::recordWritten(bool written, const std::string& error) {
  if (!written) {
    log_.addLog("System", std::string("\xE2\x9D\x8C Gagal menyimpan ") + kRunRecordFile + ": " +
                              error);
  }
}

void Bots::runEnded(BotProcess& bot, const std::shared_ptr<platform::ChildProcess>& child,
                    BotRun& run) {
  bool started = run.awaitStart();
  platform::ChildProcess::Exit exit = child->wait();
  if (!started) return;
  Scheduler::Clock::duration ranFor = scheduler_.now() - run.startedAt();
  BotProcess::Exit ended{exit.code, exit.signal, platform::secondsNow(), true,
                         std::chrono::duration_cast<std::chrono::seconds>(ranFor).count()};
  bool bySilence = false;
  {
    platform::MutexLock lock(bot.mu);
    // A stop followed at once by a start has a new child by now, which must
    // stay marked running.
    if (bot.Cmd == child) {
      // A Stop clears the flag before it ends the child.
      ended.asked = !bot.Running;
      bot.Running = false;
      if (bot.Watch.run == run.number) {
        bySilence = !ended.asked && bot.Watch.ending;
        // The silent minutes were no work: the restart schedule counts the
        // run until its last line.
        if (bySilence && bot.Watch.since) {
          ranFor = std::max(*bot.Watch.since - run.startedAt(), Scheduler::Clock::duration::zero());
        }
        endSilenceWatch(bot);
      }
      if (!ended.asked && (bot.AutoRestart || bySilence)) {
        bot.RestartState = BotProcess::Restart::kDeciding;
      }
      std::string error;
      recordWritten(record_.clear(bot.Selector, &error), error);
    }
    platform::MutexLock reportLock(bot.reportMu);
    if (bot.Cmd == child) bot.report_.pid.reset();
    bot.report_.lastExit = ended;
  }
  run.awaitPumps(kPumpsBound);
  platform::MutexLock lock(bot.mu);
  std::string endLine = "\xE2\x9A\xA0\xEF\xB8\x8F " + bot.Name + " telah berhenti";
  log_.addLog("System", endLine);
  // Unless a Stop, a Start or turning the option off came in between.
  std::optional<int64_t> restartIn;
  if (bot.Cmd == child && bot.RestartState == BotProcess::Restart::kDeciding) {
    restartIn = planRestart(bot, ranFor).count();
  }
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
}

std::chrono::seconds Bots::planRestart(BotProcess& bot, Scheduler::Clock::duration ranFor) {
  std::chrono::seconds wait = nextRestartWait(bot.LastWait, ranFor);
  bot.LastWait = wait;
  Scheduler::Clock::time_point due = scheduler_.now() + wait;
  uint64_t plan = ++bot.RestartPlan;
  bot.RestartTask = scheduler_.runAt(due, [this, &bot, plan] { startAsPlanned(bot, plan); });
  bot.RestartState = BotProcess::Restart::kWaiting;
  {
    platform::MutexLock lock(bot.reportMu);
    bot.report_.restartDue = due;
  }
  log_.addLog("System", "\xF0\x9F\x94\x81 " + bot.Name + " dijalankan ulang dalam " +
                            std::to_string(wait.count()) + " detik");
  return wait;
}

bool Bots::cancelRestart(BotProcess& bot) {
  if (bot.RestartState == BotProcess::Restart::kNone) return false;
  if (bot.RestartState == BotProcess::Restart::kWaiting) scheduler_.cancel(bot.RestartTask);
  bot.RestartState = BotProcess::Restart::kNone;
  platform::MutexLock lock(bot.reportMu);
  bot.report_.restartDue.reset();
  return true;
}

void Bots::startAsPlanned(BotProcess& bot, std::optional<uint64_t> restartPlan) {
  platform::MutexLock lock(bot.mu);
  bool isRestart = restartPlan.has_value();
  if (isRestart) {
    // Cancelled after the scheduler had taken the task, or planned anew.
    if (bot.RestartState != BotProcess::Restart::kWaiting || bot.RestartPlan != *restartPlan) {
      return;
    }
    cancelRestart(bot);
  }
  // Started by hand meanwhile: nothing to do.
  if (bot.Running) return;
  // A start at launch starts afresh, as a Start by hand does: a restart
  // planned meanwhile would stay behind and take the next Stop for itself.
  if (!isRestart) {
    cancelRestart(bot);
    bot.LastWait.reset();
  }
  std::string message;
  if (launch(bot, &message, isRestart ? Cause::kRestart : Cause::kLaunch)) return;
  // Nobody waits for a reply: the log is the only place to say it.
  log_.addLog("System", "\xE2\x9D\x8C " + bot.Name +
                            (isRestart ? " gagal dijalankan ulang: " : " gagal start: ") +
                            message);
  if (bot.AutoRestart) planRestart(bot, Scheduler::Clock::duration::zero());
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
  bot.LastWait.reset();
  if (cancelRestart(bot)) log_.addLog("System", "\xE2\x8F\xB9\xEF\xB8\x8F " + cancelledText(bot));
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

std::string Bots::stopBot(BotProcess& bot) {
  platform::MutexLock lock(bot.mu);
  bot.LastWait.reset();
  // Nothing runs while a restart waits: no STOPPED line.
  if (cancelRestart(bot)) {
    log_.addLog("System", "\xE2\x8F\xB9\xEF\xB8\x8F " + cancelledText(bot));
    return cancelledText(bot);
  }
  if (!bot.Running) return bot.Name + " tidak sedang berjalan";
  endSilenceWatch(bot);
  if (bot.Cmd) {
    bot.Cmd->terminate();
    bot.Running = false;
    {
      platform::MutexLock reportLock(bot.reportMu);
      bot.report_.pid.reset();
    }
    std::string stopped = "\xF0\x9F\x9B\x91 " + bot.Name + " STOPPED";
    log_.addLog("System", stopped);
    if (observer_) {
      BotEvent event;
      event.kind = BotEvent::kStopped;
      event.bot = &bot;
      event.run = bot.Runs;
      event.text = std::move(stopped);
      observer_(event);
    }
  }
  return bot.Name + " stopped";
}

void Bots::setSilenceWatch(BotProcess& bot, int minutes, bool restart) {
  platform::MutexLock lock(bot.mu);
  bool changed = bot.SilenceMinutes != minutes;
  bot.SilenceMinutes = minutes;
  bot.RestartWhenSilent = restart;
  // A run taken over from an earlier launcher has no output to watch.
  if (!changed || !bot.Running || bot.Watch.ending || bot.Watch.run != bot.Runs) return;
  if (minutes == 0) {
    endSilenceWatch(bot);
    return;
  }
  // A run found silent stays so until it prints; any other is looked at
  // now, under the new limit.
  if (!bot.Watch.since) planSilenceLook(bot, scheduler_.now());
}

void Bots::planSilenceLook(BotProcess& bot, Scheduler::Clock::time_point due) {
  scheduler_.cancel(bot.Watch.task);
  uint64_t plan = ++bot.Watch.plan;
  bot.Watch.task = scheduler_.runAt(due, [this, &bot, plan] { lookForSilence(bot, plan); });
}

void Bots::lookForSilence(BotProcess& bot, uint64_t plan) {
  platform::MutexLock lock(bot.mu);
  BotProcess::Silence& watch = bot.Watch;
  if (watch.plan != plan || !bot.Running || bot.SilenceMinutes == 0 || watch.run != bot.Runs) {
    return;
  }
  Scheduler::Clock::time_point now = scheduler_.now();
  // Read, decided and marked without stopping the pumps: a read that comes
  // between the decision and the mark fails the mark, and is looked at.
  for (;;) {
    std::optional<Scheduler::Clock::time_point> last = watch.output->last();
    if (!last) return;
    SilenceCheck check = checkSilence(*last, now, bot.SilenceMinutes, silenceMinute_);
    if (!check.silent) {
      planSilenceLook(bot, check.due);
      return;
    }
    if (watch.output->markSilent(*last)) {
      runIsSilent(bot, *last, check.minutes);
      return;
    }
  }
}

void Bots::runIsSilent(BotProcess& bot, Scheduler::Clock::time_point since, int64_t minutes) {
  bot.Watch.since = since;
  {
    platform::MutexLock reportLock(bot.reportMu);
    bot.report_.silentSince = since;
  }
  std::string silent = "\xE2\x8F\xB0 " + bot.Name + " tidak mencetak apa pun selama " +
                       std::to_string(minutes) + " menit";
  log_.addLog("System", silent);
  bool restart = bot.RestartWhenSilent && bot.Cmd;
  if (observer_) {
    BotEvent event;
    event.kind = BotEvent::kSilent;
    event.bot = &bot;
    event.run = bot.Watch.run;
    event.bySilence = restart;
    event.silentMinutes = minutes;
    event.text = std::move(silent);
    observer_(event);
  }
  if (!restart) return;
  // Not a Stop: the bot stays marked running, so that its end is taken for
  // one nobody asked for, and a Stop meanwhile still makes it final.
  bot.Watch.ending = true;
  log_.addLog("System", "\xE2\x8F\xB0 " + bot.Name +
                            " dihentikan paksa karena diam dan akan dijalankan ulang");
  bot.Cmd->terminate();
}

std::optional<std::string> Bots::runSpeaksAgain(BotProcess& bot, uint64_t run,
                                                Scheduler::Clock::time_point now) {
  platform::MutexLock lock(bot.mu);
  BotProcess::Silence& watch = bot.Watch;
  if (watch.run != run || !watch.since || watch.ending) return std::nullopt;
  int64_t minutes = wholeMinutes(now - *watch.since, silenceMinute_);
  watch.since.reset();
  {
    platform::MutexLock reportLock(bot.reportMu);
    bot.report_.silentSince.reset();
  }
  std::string again = "\xE2\x9C\x85 " + bot.Name + " mencetak lagi setelah " +
                      std::to_string(minutes) + " menit diam";
  if (observer_) {
    BotEvent event;
    event.kind = BotEvent::kSpeaksAgain;
    event.bot = &bot;
    event.run = run;
    event.silentMinutes = minutes;
    event.text = again;
    observer_(event);
  }
  if (bot.SilenceMinutes > 0) planSilenceLook(bot, now + bot.SilenceMinutes * silenceMinute_);
  return again;
}

void Bots::endSilenceWatch(BotProcess& bot) {
  BotProcess::Silence& watch = bot.Watch;
  scheduler_.cancel(watch.task);
  ++watch.plan;
  // Marked silent, the run would count from no time at all when watched
  // again.
  if (watch.since && watch.output) watch.output->restart(scheduler_.now());
  watch.since.reset();
  platform::MutexLock reportLock(bot.reportMu);
  bot.report_.silentSince.reset();
}
