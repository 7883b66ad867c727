// The supervised bots: starting and stopping their child processes, copying
// everything they print into the activity log, and noticing their end.
//
// startBot and stopBot may be called for any bot from any thread at any
// time. They never fail with an exception: refusals and failures come back
// as the result message for the user.
//
// A bot's mu comes first in the lock order (see activity_log.h): the bot
// operations log while holding it, and plan and cancel restarts and the
// silence watch's looks with the scheduler's lock inside it. A run's output
// pumps take it, holding nothing else, only when a run found silent prints
// again. Two bots never share a lock. A bot's reportMu and the run record's
// lock are leaves: nothing else is taken inside them.
//
// Where each bot's runs stand is one state, changed by one pure function
// (bot_state.h): which Start waits, which end is final and which is
// restarted is decided there alone, and Bots carries the decisions out.
//
// A Stop asks the run to end (Ctrl+C) and ends it by force only when it
// has not ended within the bot's stop timeout (stop_sequence.h); a timeout
// of 0 forces at once. The Stop counts at once: the bot is no longer
// running for Start and the status, only its end is still to come. A Start
// meanwhile is carried out right after that end, never beside the run. The
// run's keeper carries the Stop out, its forced end included, also when
// this launcher ends right after asking.
//
// A bot whose autoRestart is on is started again when a run ends that no
// Stop asked for, after a wait that grows while the runs stay short
// (restart_schedule.h).
//
// A bot whose silence watch is on (silence_watch.h) is said to be silent,
// once per silence, when a run prints nothing for its minutes, and said to
// print again when it does. With restartWhenSilent the watch then ends the
// run as a Stop would, but the end is not a Stop: it is restarted on the
// restart schedule whatever autoRestart says, as having run until its last
// line, so that a bot that hangs again at once waits longer each time. It
// ends the run as a Stop does, asking first. A Stop, the run's end or
// turning the watch off ends the watch; each run is watched afresh.
//
// Each run is kept by a keeper of its own (run_keeper.h), which outlives
// the launcher: the bot's output, its end and the end a Stop asks for all
// go through it. Every start and end of a run is written to the run record
// in the bots' folder (run_record.h), and a launcher started later there
// takes over, through their keepers alone, the runs it names: never two
// copies of one bot. What the bot printed meanwhile is handed over in
// order, and an end that came meanwhile is handled as if watched. A run
// the record names without a keeper that answers for it is never touched.
#ifndef KESTREL_BOTS_BOT_PROCESS_H_
#define KESTREL_BOTS_BOT_PROCESS_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/activity_log.h"
#include "bots/bot_state.h"
#include "bots/silence_watch.h"
#include "bots/run_record.h"
#include "bots/stop_sequence.h"
#include "bots/usage_sampler.h"
#include "bots/child_keepers.h"
#include "bots/run_keeper.h"
#include "core/scheduler.h"
#include "platform/mutex.h"

// Who a bot is: its display name, which is also the source tag of its
// lines; its script, relative to the bots' folder; and the word that selects
// it in the control endpoints and names it in the status reply.
struct BotIdentity {
  std::string name;
  std::string script;
  std::string selector;
};

// The launcher's bots, in the order "all" starts them.
inline const std::vector<BotIdentity> kBotTable = {
    {"Kestrel", "kestrel.py", "kestrel"},
    {"Osprey", "telegram_osprey.py", "osprey"},
};

struct BotProcess {
  explicit BotProcess(const BotIdentity& identity)
      : Name(identity.name), Script(identity.script), Selector(identity.selector) {}
  BotProcess(const BotProcess&) = delete;
  BotProcess& operator=(const BotProcess&) = delete;

  const std::string Name;
  const std::string Script;
  const std::string Selector;

  platform::Mutex mu;
  // Where its runs stand (bot_state.h); changed only as decide() says.
  BotState State GUARDED_BY(mu) = BotState::kIdle;
  // Whether State counts as running, kept beside it under mu; read without
  // it, so that the status never waits for a start or stop in progress.
  std::atomic<bool> Running = false;
  // The keeper of the latest run, kept after it ends.
  std::shared_ptr<RunKeeper> Cmd GUARDED_BY(mu);

  // Restart after an end nobody asked for.
  bool AutoRestart GUARDED_BY(mu) = false;
  uint64_t Runs GUARDED_BY(mu) = 0;
  // While kRestartPlanned: the task that restarts it.
  Scheduler::TaskId RestartTask GUARDED_BY(mu) = 0;
  // Counts the restarts planned, so that a planned task that had already
  // begun when it was cancelled knows it is not the current plan.
  uint64_t RestartPlan GUARDED_BY(mu) = 0;
  // The wait before the latest restart; none since a fresh start.
  std::optional<std::chrono::seconds> LastWait GUARDED_BY(mu);

  // How long a run asked to end may take before it is ended by force.
  std::chrono::seconds StopTimeout GUARDED_BY(mu) = kDefaultStopTimeout;
  // When the current run, once a Stop or the silence watch asked for its
  // end, is forced; its forced end is planned as ForceTask.
  StopSequence Ending GUARDED_BY(mu);
  Scheduler::TaskId ForceTask GUARDED_BY(mu) = 0;
  // Counts the forced ends planned, so that one that had already begun when
  // it was cancelled knows it is not the current one.
  uint64_t ForcePlan GUARDED_BY(mu) = 0;

  // The silence watch's option: minutes, 0 for off.
  int SilenceMinutes GUARDED_BY(mu) = 0;
  bool RestartWhenSilent GUARDED_BY(mu) = false;
  // The watch of the latest run.
  struct Silence {
    uint64_t run = 0;
    // Shared with the run's output pumps.
    std::shared_ptr<LastOutput> output;
    Scheduler::TaskId task = 0;
    // Counts the looks planned, so that one that had already begun when it
    // was cancelled knows it is not the current one.
    uint64_t plan = 0;
    // The last line of a run found silent.
    std::optional<Scheduler::Clock::time_point> since;
  };
  Silence Watch GUARDED_BY(mu);

  // What the details reply shows, kept apart so that it never waits for a
  // start or stop in progress.
  struct Exit {
    // The exit status, or the signal that ended the run (POSIX only).
    std::optional<int> code;
    std::optional<int> signal;
    int64_t at = 0;  // seconds since the epoch
    bool asked = false;  // a Stop ended it
    int64_t ranSeconds = 0;
  };
  struct Report {
    std::optional<Scheduler::Clock::time_point> restartDue;
    // Automatic restarts that started the bot.
    int64_t restarts = 0;
    // The current run: its process, and when it started (seconds since the
    // epoch, and on the scheduler's clock for its uptime).
    std::optional<int> pid;
    int64_t startedAt = 0;
    Scheduler::Clock::time_point runStarted;
    // The current run was started by an earlier launcher.
    bool adopted = false;
    // The current run has been asked to end, and has not ended yet; while
    // it is asked and not forced, when it is ended by force.
    bool stopping = false;
    std::optional<Scheduler::Clock::time_point> forceDue;
    // The end of the latest run that has ended.
    std::optional<Exit> lastExit;
    // The last line of the current run, while the watch finds it silent.
    std::optional<Scheduler::Clock::time_point> silentSince;
    // The lines the latest run with captured output has printed so far,
    // counted by its output pumps; kept after the run ends, so that its
    // last lines are still counted.
    std::shared_ptr<const std::atomic<uint64_t>> lines;
  };
  Report report() const EXCLUDES(reportMu) {
    platform::MutexLock lock(reportMu);
    return report_;
  }
  mutable platform::Mutex reportMu;
  Report report_ GUARDED_BY(reportMu);
};

// Runs `body` on a thread of its own that nobody joins. Throws
// std::system_error, as std::thread does, when the system has no thread to
// spare.
using ThreadStarter = std::function<void(std::function<void()> body)>;
void startDetachedThread(std::function<void()> body);

// Looks at a line a bot printed; returns the text of a System line to add
// right after it, or nothing.
using SystemNote = std::function<std::optional<std::string>(std::string_view line)>;
// Told of every read of a bot's output that ends a line, with the number of
// lines it ended, before they go to the log; returns the text of a System
// line to add after them, or nothing.
using ReadNote = std::function<std::optional<std::string>(size_t lines)>;

class BotRun;

// A run of a bot started or ended, as observers outside the bots see it.
// kStopped: a Stop asked the run to end (its kEnded follows once it has);
// kSilent: the silence watch found the run silent; kSpeaksAgain: a run
// found silent printed again.
struct BotEvent {
  enum Kind { kStarted, kStopped, kEnded, kSilent, kSpeaksAgain } kind = kStarted;
  const BotProcess* bot = nullptr;
  uint64_t run = 0;        // counts the bot's runs from 1
  bool automatic = false;  // kStarted: a restart or a start at launch
  bool restart = false;    // kStarted: an automatic restart
  // The System line that reported it.
  std::string text;
  // kEnded: how the run ended, as the details show it, and the seconds to a
  // planned restart.
  BotProcess::Exit exit;
  std::optional<int64_t> restartIn;
  // kSilent: the watch ends the run to restart it; kEnded: it did.
  bool bySilence = false;
  // kSilent, kSpeaksAgain: whole minutes of the watch without a line.
  int64_t silentMinutes = 0;
};
// Called under the bot's mu, in the order things happen: it must not block.
using BotObserver = std::function<void(const BotEvent&)>;

// The bots of a table, and what running them needs: the interpreter, the
// folder they run in, the log their lines go to, and a way to start
// threads. Its bots live as long as it does; so must the log.
class Bots {
 public:
  // An empty `folder` is the launcher's working directory, asked for at
  // every start. An empty `pythonPath` means that none was found. Restarts
  // and timed starts run on `scheduler`; `clock` gives the time of the
  // record and of the ends, and times every wait; runs are kept by
  // `keepers`, or as the launcher's own children when none are given.
  Bots(const std::vector<BotIdentity>& table, std::string folder, std::string pythonPath,
       ActivityLog& log, Scheduler& scheduler, Clock& clock,
       ThreadStarter startThread = startDetachedThread,
       std::shared_ptr<Keepers> keepers = nullptr);
  Bots(const Bots&) = delete;
  Bots& operator=(const Bots&) = delete;

  const std::string& pythonPath() const { return pythonPath_; }
  Scheduler::Clock::time_point now() const { return scheduler_.now(); }
  ::Clock& clock() const { return clock_; }

  // The memory and CPU use of the current run of `bot`, if it runs.
  std::optional<BotUsage> usage(const BotProcess& bot);

  // Every bot, in the table's order.
  std::deque<BotProcess>& all() { return bots_; }
  const std::deque<BotProcess>& all() const { return bots_; }

  // The bots `selector` names, compared exactly: "all" names every bot, in
  // the table's order; a bot's selector names that bot; anything else none.
  std::vector<BotProcess*> select(std::string_view selector);

  // Start and Stop as the user asks for them. A Start while a restart
  // waits starts the bot at once; a Stop then cancels the restart. Both
  // start the restart schedule over. A Start while the run ends waits for
  // its end; a Stop then drops it. A Stop with `forceNow` while the run ends
  // and waits for its timeout ends it by force at once, and leaves what
  // follows the end as it was; otherwise it is a Stop as any other.
  std::string startBot(BotProcess& bot) EXCLUDES(bot.mu);
  std::string stopBot(BotProcess& bot, bool forceNow = false) EXCLUDES(bot.mu);

  // How long a run asked to end may take before it is ended by force; 0
  // forces at once. Counts from the next request: a run that ends already
  // keeps its own.
  void setStopTimeout(BotProcess& bot, std::chrono::seconds timeout) EXCLUDES(bot.mu);

  // Who hears of every start and end; set before the first start.
  void setObserver(BotObserver observer) { observer_ = std::move(observer); }

  // Turns restarting after an unasked end on or off; off cancels a
  // restart that waits.
  void setAutoRestart(BotProcess& bot, bool on) EXCLUDES(bot.mu);

  // The length of one minute of the silence watch; set before the first
  // start.
  void setSilenceMinute(Scheduler::Clock::duration minute) { silenceMinute_ = minute; }
  // How to wait until the lines added to the log so far are in the day's
  // file; set before the first start. A keeper lets go of what it holds
  // once it is told the lines are taken, and a launcher killed between
  // taking them and writing them would lose them.
  void setWrittenWait(std::function<void()> wait) { writtenWait_ = std::move(wait); }
  // Sets the bot's silence watch: `minutes` from 1, or 0 for off, which ends
  // the watch of a running bot.
  void setSilenceWatch(BotProcess& bot, int minutes, bool restart) EXCLUDES(bot.mu);

  // Starts `bots` one after the other, `pause` apart, on the scheduler, as
  // nobody's request: a start that fails is logged, and retried on the
  // restart schedule when the bot's autoRestart is on.
  void startUnattended(const std::vector<BotProcess*>& bots, std::chrono::milliseconds pause);

  // Takes over each run that the run record names whose keeper answers, or
  // left its end file, for the bot with the same script: the run goes on as
  // if this launcher had started it, what it printed meanwhile first. The
  // rest of the record is dropped, each run with a line; a record that
  // cannot be read is left as it is, and said. Call once, before the first
  // start.
  void adoptRecordedRuns();

 private:
  // What began a run: a Start, a start at launch, an automatic restart, or
  // taking over the run of an earlier launcher.
  enum class Cause { kRequest, kLaunch, kRestart, kAdoption };
  // Decides what `input` makes of the bot's state (bot_state.h) and enters
  // the state decided: the one place where it changes.
  BotDecision take(BotProcess& bot, const BotInput& input) REQUIRES(bot.mu);
  // Carries out the start that `decision` asks for, if any, and tells the
  // machine when it failed: true and the message, or false and the reason
  // (empty when no start was decided).
  bool startAsDecided(BotProcess& bot, const BotDecision& decision, Cause cause,
                      std::string* message) REQUIRES(bot.mu);
  // The start shared by every way of starting: true and the message, or
  // false and the reason.
  bool launch(BotProcess& bot, std::string* message, Cause cause = Cause::kRequest)
      REQUIRES(bot.mu);
  // Declares the run that `keeper` keeps begun, as `recorded` describes it,
  // with the System line `line`, `runStarted` on the scheduler's clock, and
  // starts the thread that follows it. False and the reason when there is
  // no thread to spare: the run is then ended.
  bool begin(BotProcess& bot, const std::shared_ptr<RunKeeper>& keeper,
             const RecordedRun& recorded, Scheduler::Clock::time_point runStarted, Cause cause,
             const std::string& line, std::string* error) REQUIRES(bot.mu);
  // Runs the run that `keeper` keeps, which an earlier launcher started, as
  // the bot's run.
  void adopt(BotProcess& bot, const std::shared_ptr<RunKeeper>& keeper,
             const RecordedRun& recorded) REQUIRES(bot.mu);
  // Where the keeper of run `runId` leaves its end.
  std::string endFile(const std::string& runId) const;
  // The run's thread: hands what the bot prints to the log, then its end.
  void follow(BotProcess& bot, const std::shared_ptr<RunKeeper>& keeper, BotRun& run,
              Cause cause, const std::shared_ptr<LastOutput>& output,
              const std::shared_ptr<std::atomic<uint64_t>>& lines) EXCLUDES(bot.mu);
  // Says in the log that the run record could not be written.
  void recordWritten(bool written, const std::string& error);
  // A start nobody waits for: the restart of plan number `restartPlan`, or
  // with none a start at launch. Its failure goes to the log, and to the
  // restart schedule when autoRestart is on.
  void startAsPlanned(BotProcess& bot, std::optional<uint64_t> restartPlan) EXCLUDES(bot.mu);
  // Plans the next restart after a run of `ranFor`, says so, and returns
  // the wait.
  std::chrono::seconds planRestart(BotProcess& bot, Scheduler::Clock::duration ranFor)
      REQUIRES(bot.mu);
  // Drops the restart that was coming.
  void cancelRestart(BotProcess& bot) REQUIRES(bot.mu);
  // What a restart dropped by the user is said to be.
  static std::string cancelledText(const BotProcess& bot);
  // What the run's thread does once the run has ended, as `end` says, or
  // with none when its keeper went without saying.
  void runEnded(BotProcess& bot, const std::shared_ptr<RunKeeper>& keeper, BotRun& run,
                Cause cause, const std::optional<platform::KeeperEnd>& end) EXCLUDES(bot.mu);

  // The stop sequence. Says that a Stop has been taken; every Stop that
  // ends a run says it here, and here alone.
  void sayStopped(BotProcess& bot) REQUIRES(bot.mu);
  // Ends the current run as the sequence says: asks it to end and plans the
  // forced end, or forces it at once.
  void endRun(BotProcess& bot) REQUIRES(bot.mu);
  // The look at the forced end of plan number `plan`.
  void lookToForce(BotProcess& bot, uint64_t plan) EXCLUDES(bot.mu);
  // Ends the run by force. When its keeper cannot be told, says so; the run
  // stays ending, so that nothing starts beside it.
  void force(BotProcess& bot) REQUIRES(bot.mu);

  // The hint under a line that says a Python module is missing, once per
  // run and module.
  std::optional<std::string> moduleNote(BotRun& run, std::string_view line) const;

  // The silence watch. Plans its look at `due`.
  void planSilenceLook(BotProcess& bot, Scheduler::Clock::time_point due) REQUIRES(bot.mu);
  // The look of plan number `plan`.
  void lookForSilence(BotProcess& bot, uint64_t plan) EXCLUDES(bot.mu);
  // Says that the run is silent, and ends it when the watch restarts it.
  void runIsSilent(BotProcess& bot, Scheduler::Clock::time_point since, int64_t minutes)
      REQUIRES(bot.mu);
  // A run found silent printed at `now`: the System line to add after its
  // lines.
  std::optional<std::string> runSpeaksAgain(BotProcess& bot, uint64_t run,
                                            Scheduler::Clock::time_point now) EXCLUDES(bot.mu);
  // Stops looking; a run found silent is no longer.
  void endSilenceWatch(BotProcess& bot) REQUIRES(bot.mu);

  const std::string folder_;
  const std::string pythonPath_;
  // The system's boot, which the run record names its runs' start times by.
  const std::string bootId_;
  ActivityLog& log_;
  Scheduler& scheduler_;
  ::Clock& clock_;
  const ThreadStarter startThread_;
  const std::shared_ptr<Keepers> keepers_;
  UsageSampler sampler_;
  RunRecord record_;
  BotObserver observer_;
  Scheduler::Clock::duration silenceMinute_ = kSilenceMinute;
  std::function<void()> writtenWait_;
  std::deque<BotProcess> bots_;  // a deque never moves its elements
};

#endif  // KESTREL_BOTS_BOT_PROCESS_H_
