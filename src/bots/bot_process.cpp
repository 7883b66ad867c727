#include "bots/bot_process.h"

#include <chrono>
#include <condition_variable>
#include <system_error>
#include <thread>
#include <vector>

#include "bots/line_splitter.h"
#include "core/activity_log.h"
#include "core/python_path.h"
#include "platform/system.h"

BotProcess kestrel("Kestrel", "kestrel.py");
BotProcess osprey("Osprey", "telegram_osprey.py");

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

// What the three threads of one run wait for. They exist before the bot is
// declared started, so that a system out of threads fails the start instead
// of ending the launcher, but they touch nothing until the start is decided:
// the STARTED line comes before every line of the run. The end line waits
// for the pumps, so that it follows the bot's last lines.
class Run {
 public:
  // Blocks until the start is decided; true when it went ahead.
  bool awaitStart() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return start_ != Start::kPending; });
    return start_ == Start::kGo;
  }

  void decideStart(bool go) {
    std::lock_guard<std::mutex> lock(mu_);
    start_ = go ? Start::kGo : Start::kAbandoned;
    cv_.notify_all();
  }

  void pumpEnded() {
    std::lock_guard<std::mutex> lock(mu_);
    --pumpsRunning_;
    cv_.notify_all();
  }

  // A grandchild that inherited the pipes may keep them open for ever, so
  // the wait has a bound.
  void awaitPumps(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, bound, [&] { return pumpsRunning_ == 0; });
  }

 private:
  enum class Start { kPending, kGo, kAbandoned };
  std::mutex mu_;
  std::condition_variable cv_;
  Start start_ GUARDED_BY(mu_) = Start::kPending;
  int pumpsRunning_ GUARDED_BY(mu_) = 2;
};

constexpr auto kPumpsBound = std::chrono::seconds(1);

void watchExit(BotProcess& bot, const std::shared_ptr<platform::ChildProcess>& child, Run& run) {
  bool started = run.awaitStart();
  child->wait();
  if (!started) return;
  {
    std::lock_guard<std::mutex> lock(bot.mu);
    // A stop followed at once by a start has a new child by now, which must
    // stay marked running.
    if (bot.Cmd == child) bot.Running = false;
  }
  run.awaitPumps(kPumpsBound);
  addLog("System", "\xE2\x9A\xA0\xEF\xB8\x8F " + bot.Name + " telah berhenti");
}

void pump(const std::string& name, platform::PipeReader& stream, Run& run) {
  if (run.awaitStart()) streamLog(name, stream);
  run.pumpEnded();
}

}  // namespace

void streamLog(const std::string& source, platform::PipeReader& stream) {
  ActivityLog& log = activityLog();
  LineSplitter splitter;
  std::vector<LogLine> batch;
  auto collect = [&](std::string_view line) { batch.push_back(log.formLine(source, line)); };
  // Not zero-filled: pages the reads never reach stay unallocated.
  std::unique_ptr<char[]> buffer(new char[kReadSize]);
  auto previousRead = std::chrono::steady_clock::time_point();
  for (;;) {
    size_t n = stream.read(buffer.get(), kReadSize);
    if (n == 0) break;
    auto now = std::chrono::steady_clock::now();
    splitter.feed(std::string_view(buffer.get(), n), collect);
    bool busy = n < kReadSize &&
                (batch.size() >= kManyLines || (batch.size() > 1 && now - previousRead < kBusyGap));
    previousRead = now;
    log.addLines(batch);
    batch.clear();
    if (busy) std::this_thread::sleep_for(kCoalescingPause);
  }
  splitter.finish(collect);
  log.addLines(batch);
}

std::string startBot(BotProcess& bot) {
  std::lock_guard<std::mutex> lock(bot.mu);
  if (bot.Running) return bot.Name + " sudah berjalan";
  if (platform::fileStatus(bot.Script) == platform::FileStatus::kMissing) {
    return "File " + bot.Script + " tidak ditemukan";
  }
  platform::StartedChild started;
  std::string error;
  // Python writes to a pipe in the system's locale encoding (on Windows the
  // ANSI code page, with strict errors), so a bot printing an emoji would
  // die of it. The log reads UTF-8; ask for it, unless the user chose.
  if (!platform::startChild(pythonPath, {"-u", bot.Script}, platform::currentDirectory(),
                            {{"PYTHONIOENCODING", "utf-8"}}, &started, &error)) {
    return "Gagal start: " + error;
  }
  std::shared_ptr<platform::ChildProcess> child = started.process;
  auto run = std::make_shared<Run>();
  const std::string& name = bot.Name;
  bool watching = false;
  try {
    std::thread([&bot, child, run] { watchExit(bot, child, *run); }).detach();
    watching = true;
    std::thread([&name, run, out = std::move(started.standardOutput)] {
      pump(name, *out, *run);
    }).detach();
    std::thread([&name, run, err = std::move(started.standardError)] {
      pump(name, *err, *run);
    }).detach();
  } catch (const std::system_error& e) {
    // Out of threads: the child goes, and the bot stays stopped. Whichever
    // threads exist end without a word; a watcher reaps the child.
    child->terminate();
    run->decideStart(false);
    if (!watching) child->wait();
    return "Gagal start: " + std::string(e.what());
  }
  bot.Cmd = child;
  bot.Running = true;
  addLog("System", "\xF0\x9F\x9A\x80 " + bot.Name + " STARTED (PID: " +
                       std::to_string(child->pid()) + ")");
  run->decideStart(true);
  return bot.Name + " started";
}

std::string stopBot(BotProcess& bot) {
  std::lock_guard<std::mutex> lock(bot.mu);
  if (!bot.Running) return bot.Name + " tidak sedang berjalan";
  if (bot.Cmd) {
    bot.Cmd->terminate();
    bot.Running = false;
    addLog("System", "\xF0\x9F\x9B\x91 " + bot.Name + " STOPPED");
  }
  return bot.Name + " stopped";
}
