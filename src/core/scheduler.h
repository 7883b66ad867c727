// Work to be done later: a planned restart, a start after a pause. A
// scheduler runs each task once, at or after its time, unless it is
// cancelled first. Tasks run one at a time on the scheduler's own thread,
// never inside runAt or cancel, so a task may take the locks its caller
// held.
#ifndef KESTREL_CORE_SCHEDULER_H_
#define KESTREL_CORE_SCHEDULER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <thread>
#include <utility>

#include "core/clock.h"
#include "platform/mutex.h"

class Scheduler {
 public:
  using Clock = std::chrono::steady_clock;
  using TaskId = uint64_t;

  virtual ~Scheduler() = default;

  virtual Clock::time_point now() = 0;

  // Plans `task` for `due`; the id cancels it. Never 0.
  virtual TaskId runAt(Clock::time_point due, std::function<void()> task) = 0;

  // Drops the task if it has not started; true when it was dropped.
  virtual bool cancel(TaskId id) = 0;
};

// The tasks waiting for their time, in order: shared by the schedulers below.
// Not locked: its owner guards it.
class TaskQueue {
 public:
  Scheduler::TaskId add(Scheduler::Clock::time_point due, std::function<void()> task);
  bool remove(Scheduler::TaskId id);
  bool empty() const { return tasks_.empty(); }
  Scheduler::Clock::time_point firstDue() const { return tasks_.begin()->first.first; }
  // Takes the first task out of the queue.
  std::function<void()> takeFirst();

 private:
  // Ordered by time, then by id so that two tasks for one time keep the
  // order they were planned in.
  std::map<std::pair<Scheduler::Clock::time_point, Scheduler::TaskId>, std::function<void()>>
      tasks_;
  std::map<Scheduler::TaskId, Scheduler::Clock::time_point> dueOf_;
  Scheduler::TaskId lastId_ = 0;
};

// The scheduler of the running launcher: one thread that sleeps until the
// first task is due on `clock`, or until a new first task is planned.
// Waiting costs nothing: the thread is woken only by those two things.
// Destroying it drops the tasks not yet started and waits for a running one.
class ThreadScheduler : public Scheduler {
 public:
  explicit ThreadScheduler(::Clock& clock);
  ~ThreadScheduler() override;
  ThreadScheduler(const ThreadScheduler&) = delete;
  ThreadScheduler& operator=(const ThreadScheduler&) = delete;

  Clock::time_point now() override { return clock_.now(); }
  TaskId runAt(Clock::time_point due, std::function<void()> task) override EXCLUDES(mu_);
  bool cancel(TaskId id) override EXCLUDES(mu_);

 private:
  void run() EXCLUDES(mu_);

  ::Clock& clock_;
  platform::Mutex mu_;  // a leaf: no other lock is taken inside it
  platform::CondVar changed_;
  TaskQueue queue_ GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;
  std::thread thread_;
};

// A scheduler whose clock moves only when told, for tests and simulations:
// advance() runs, on the caller's thread, every task that falls due.
class ManualScheduler : public Scheduler {
 public:
  explicit ManualScheduler(Clock::time_point start = Clock::time_point());

  Clock::time_point now() override EXCLUDES(mu_);
  TaskId runAt(Clock::time_point due, std::function<void()> task) override EXCLUDES(mu_);
  bool cancel(TaskId id) override EXCLUDES(mu_);

  // Moves the clock forward by `step`, running each task as its time comes,
  // with the clock at that time.
  void advance(Clock::duration step) EXCLUDES(mu_);
  // The time of the first planned task, if any.
  bool nextDue(Clock::time_point* due) EXCLUDES(mu_);

 private:
  platform::Mutex mu_;  // a leaf: tasks run without it
  Clock::time_point now_ GUARDED_BY(mu_);
  TaskQueue queue_ GUARDED_BY(mu_);
};

#endif  // KESTREL_CORE_SCHEDULER_H_
