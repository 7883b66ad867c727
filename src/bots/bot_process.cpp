#include "bots/bot_process.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "bots/bot_run.h"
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

namespace {

constexpr auto kPumpsBound = std::chrono::seconds(1);

void pump(Clock& clock, ActivityLog& log, const std::string& name, platform::PipeReader& stream,
          BotRun& run, const SystemNote& note, const ReadNote& heard) {
  if (run.awaitStart()) streamLog(clock, log, name, stream, note, heard);
  run.pumpEnded();
}

}  // namespace

void startDetachedThread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

std::string Bots::cancelledText(const BotProcess& bot) {
  return "Restart " + bot.Name + " yang direncanakan dibatalkan";
}

Bots::Bots(const std::vector<BotIdentity>& table, std::string folder, std::string pythonPath,
           ActivityLog& log, Scheduler& scheduler, ::Clock& clock, ThreadStarter startThread)
    : folder_(std::move(folder)),
      pythonPath_(std::move(pythonPath)),
      bootId_(platform::bootId()),
      log_(log),
      scheduler_(scheduler),
      clock_(clock),
      startThread_(std::move(startThread)),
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

void streamLog(Clock& clock, ActivityLog& log, const std::string& source,
               platform::PipeReader& stream, const SystemNote& note, const ReadNote& heard) {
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
  auto previousRead = Clock::Steady::time_point();
  for (;;) {
    size_t n = stream.read(buffer.get(), kReadSize);
    if (n == 0) break;
    auto now = clock.now();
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
    if (busy) clock.sleepFor(kCoalescingPause);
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
  if (bot.Ending.holdStart()) return bot.Name + " sedang berhenti; dijalankan setelah berhenti";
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
    startThread_([this, &log, &name, run, out, note, heard] {
      pump(clock_, log, name, *out, *run, note, heard);
    });
    startThread_([this, &log, &name, run, err, note, heard] {
      pump(clock_, log, name, *err, *run, note, heard);
    });
  } catch (const std::system_error& e) {
    // Out of threads: the child goes, and the bot stays stopped. Whichever
    // threads exist end without a word; a watcher reaps the child.
    child->terminate();
    run->decideStart(false);
    if (!watching) child->wait();
    *message = "Gagal start: " + std::string(e.what());
    return false;
  }
  RecordedRun recorded{bot.Selector, child->pid(), child->startTime(), clock_.secondsNow(),
                       pythonPath_, bot.Script, bootId_};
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
  BotProcess::Exit ended{exit.code, exit.signal, clock_.secondsNow(), true,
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
      // Nothing is left to force.
      scheduler_.cancel(bot.ForceTask);
      ++bot.ForcePlan;
      std::string error;
      recordWritten(record_.clear(bot.Selector, &error), error);
    }
    platform::MutexLock reportLock(bot.reportMu);
    if (bot.Cmd == child) bot.report_.pid.reset();
    bot.report_.lastExit = ended;
  }
  run.awaitPumps(clock_, kPumpsBound);
  platform::MutexLock lock(bot.mu);
  std::string endLine = "\xE2\x9A\xA0\xEF\xB8\x8F " + bot.Name + " telah berhenti";
  log_.addLog("System", endLine);
  // The run counts as ending until its end line: a Start until then still
  // waits, and a Stop still drops it.
  bool startNow = false;
  if (bot.Cmd == child) {
    startNow = bot.Ending.runEnded();
    platform::MutexLock reportLock(bot.reportMu);
    bot.report_.stopping = false;
  }
  // Unless a Stop, a Start or turning the option off came in between.
  std::optional<int64_t> restartIn;
  if (bot.Cmd == child && bot.RestartState == BotProcess::Restart::kDeciding && !startNow) {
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
  if (!startNow) return;
  // The Start that waited for this end, as it would have been carried out
  // then.
  cancelRestart(bot);
  bot.LastWait.reset();
  std::string message;
  if (!launch(bot, &message)) {
    log_.addLog("System", "\xE2\x9D\x8C " + bot.Name + " gagal start: " + message);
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
  // A start at launch while a Stop ends the run waits for its end, as a
  // Start does.
  if (!isRestart && bot.Ending.holdStart()) return;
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

