/*
 * Runs a bot as a direct child process and merges its two output pipes and its exit into one queue
 * of messages. ChildKeepers::start() launches the child and three detached threads: two pump the
 * pipes, the third waits for the process and queues the end. The consumer drains the queue through
 * next(), which sleeps on the same condition that tells the watcher a pipe has closed. Each thread
 * holds the run by shared pointer, so the run lives until the last of them returns, even if the
 * caller has dropped it.
 */
#include "bots/child_keepers.h"

#include <chrono>
#include <deque>
#include <system_error>
#include <thread>

#include "platform/mutex.h"
#include "platform/system.h"

namespace {

// A grandchild that inherited the pipes may keep them open for ever, so
// the end waits for them within a bound.
constexpr auto kPipesBound = std::chrono::seconds(1);

// What the run's three threads hand to next(), in order.
class ChildRun : public RunKeeper {
 public:
  ChildRun(platform::KeeperHello hello, std::shared_ptr<platform::ChildProcess> child,
           Clock& clock)
      : hello_(std::move(hello)), child_(std::move(child)), clock_(clock) {}

  const platform::KeeperHello& hello() const override { return hello_; }

  bool next(std::vector<platform::KeeperMessage>* messages) override EXCLUDES(mu_) {
    platform::MutexLock lock(mu_);
    while (queue_.empty() && !over_) changed_.wait(mu_);
    if (queue_.empty()) return false;
    for (platform::KeeperMessage& message : queue_) {
      // Set as the end is handed over, not when it is queued, so the following call finds an empty
      // queue and returns false instead of waiting for ever.
      if (std::holds_alternative<platform::KeeperEnd>(message)) over_ = true;
      messages->push_back(std::move(message));
    }
    queue_.clear();
    return true;
  }

  // The launcher's own scheduler forces the end at the timeout.
  bool askToEnd(std::chrono::seconds, std::string* error) override {
    return child_->askToEnd(error);
  }
  bool force(std::string* error) override { return child_->terminate(error); }
  void acknowledge(const platform::KeeperAcknowledged&) override {}

  // The threads' side.
  void pump(platform::PipeReader& pipe, platform::KeeperOutput::Stream stream) EXCLUDES(mu_) {
    std::unique_ptr<char[]> buffer(new char[platform::kMaxKeeperOutput]);
    size_t n;
    // Reads without the lock, so a silent pipe holds up neither the other pump nor next().
    while ((n = pipe.read(buffer.get(), platform::kMaxKeeperOutput)) > 0) {
      platform::MutexLock lock(mu_);
      // Numbered under the same lock as the push, so numbers rise in queue order across both
      // streams: out 1, err 2, then the end 3.
      queue_.push_back(platform::KeeperOutput{stream, ++seq_, std::string(buffer.get(), n)});
      changed_.notifyAll();
    }
    platform::MutexLock lock(mu_);
    --pumps_;
    changed_.notifyAll();
  }
  void watch() EXCLUDES(mu_) {
    platform::ChildProcess::Exit exit = child_->wait();
    // Counted from the child's exit, not its start. Waiting for the pumps first lets the bot's
    // last output come before its end in the queue.
    auto deadline = clock_.now() + kPipesBound;
    platform::MutexLock lock(mu_);
    while (pumps_ > 0 && clock_.now() < deadline) clock_.waitUntil(changed_, mu_, deadline);
    queue_.push_back(platform::KeeperEnd{exit.code, exit.signal, clock_.secondsNow(), false,
                                         ++seq_});
    changed_.notifyAll();
  }
  // No thread could be started for the run: it ends now, with nothing said.
  void abandon() EXCLUDES(mu_) {
    child_->terminate();
    platform::MutexLock lock(mu_);
    over_ = true;
    changed_.notifyAll();
  }

 private:
  const platform::KeeperHello hello_;
  const std::shared_ptr<platform::ChildProcess> child_;
  // Must outlive the detached watcher, which reads it after the child has exited.
  Clock& clock_;
  platform::Mutex mu_;
  platform::CondVar changed_;
  std::deque<platform::KeeperMessage> queue_ GUARDED_BY(mu_);
  uint64_t seq_ GUARDED_BY(mu_) = 0;
  // Starts at one per pipe, before the threads run, so a child that exits at once cannot make the
  // watcher believe both pipes are already drained.
  int pumps_ GUARDED_BY(mu_) = 2;
  bool over_ GUARDED_BY(mu_) = false;
};

}  // namespace

std::shared_ptr<RunKeeper> ChildKeepers::start(const platform::KeeperOrder& order,
                                               std::string* error) {
  platform::StartedChild started;
  if (!platform::startChild(order.program, order.arguments, order.folder, order.defaults,
                            &started, error)) {
    return nullptr;
  }
  platform::KeeperHello hello{order.bot,  order.script, order.folder, order.runId,
                              started.process->pid(), started.process->startTime(),
                              clock_.secondsNow()};
  auto run = std::make_shared<ChildRun>(hello, started.process, clock_);
  std::shared_ptr<platform::PipeReader> out = std::move(started.standardOutput);
  std::shared_ptr<platform::PipeReader> err = std::move(started.standardError);
  int begun = 0;
  try {
    // The watcher goes first: if a pump then fails to start, someone is already there to reap the
    // child.
    std::thread([run] { run->watch(); }).detach();
    ++begun;
    std::thread([run, out] { run->pump(*out, platform::KeeperOutput::kOut); }).detach();
    std::thread([run, err] { run->pump(*err, platform::KeeperOutput::kErr); }).detach();
  } catch (const std::system_error& e) {
    // The watcher, if it runs, reaps the child; otherwise nothing waits.
    run->abandon();
    if (begun == 0) started.process->wait();
    *error = e.what();
    return nullptr;
  }
  return run;
}
