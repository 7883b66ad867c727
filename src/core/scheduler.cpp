#include "core/scheduler.h"

Scheduler::TaskId TaskQueue::add(Scheduler::Clock::time_point due, std::function<void()> task) {
  Scheduler::TaskId id = ++lastId_;
  // The key is due time and then id, so tasks due at the same time run in the order they were
  // added. dueOf_ maps an id back to its due time for remove; the two maps must change together.
  tasks_.emplace(std::make_pair(due, id), std::move(task));
  dueOf_.emplace(id, due);
  return id;
}

bool TaskQueue::remove(Scheduler::TaskId id) {
  auto it = dueOf_.find(id);
  // An id that is unknown, already taken or already removed ends here.
  if (it == dueOf_.end()) return false;
  tasks_.erase(std::make_pair(it->second, id));
  dueOf_.erase(it);
  return true;
}

// The queue must not be empty, as begin() is dereferenced unchecked.
std::function<void()> TaskQueue::takeFirst() {
  auto first = tasks_.begin();
  std::function<void()> task = std::move(first->second);
  // This comes before the erase below because the id is read from the entry that one destroys.
  dueOf_.erase(first->first.second);
  tasks_.erase(first);
  return task;
}

ThreadScheduler::ThreadScheduler(::Clock& clock) : clock_(clock), thread_([this] { run(); }) {}

ThreadScheduler::~ThreadScheduler() {
  {
    platform::MutexLock lock(mu_);
    stopping_ = true;
    changed_.notifyAll();
  }
  // Waits for a task in progress to finish; tasks still queued are dropped.
  thread_.join();
}

Scheduler::TaskId ThreadScheduler::runAt(Clock::time_point due, std::function<void()> task) {
  platform::MutexLock lock(mu_);
  TaskId id = queue_.add(due, std::move(task));
  // The new task may be due before the one the thread is waiting for, so it has to wake and look
  // again.
  changed_.notifyAll();
  return id;
}

bool ThreadScheduler::cancel(TaskId id) {
  platform::MutexLock lock(mu_);
  // False also when the task has already been taken to run. No wake-up is needed: the thread
  // rechecks the queue when its wait ends.
  return queue_.remove(id);
}

void ThreadScheduler::run() {
  for (;;) {
    std::function<void()> task;
    {
      platform::MutexLock lock(mu_);
      while (!stopping_ && (queue_.empty() || queue_.firstDue() > clock_.now())) {
        if (queue_.empty()) {
          changed_.wait(mu_);
        } else {
          clock_.waitUntil(changed_, mu_, queue_.firstDue());
        }
      }
      if (stopping_) return;
      task = queue_.takeFirst();
    }
    task();
  }
}

ManualScheduler::ManualScheduler(Clock::time_point start) : now_(start) {}

Scheduler::Clock::time_point ManualScheduler::now() {
  platform::MutexLock lock(mu_);
  return now_;
}

Scheduler::TaskId ManualScheduler::runAt(Clock::time_point due, std::function<void()> task) {
  platform::MutexLock lock(mu_);
  return queue_.add(due, std::move(task));
}

bool ManualScheduler::cancel(TaskId id) {
  platform::MutexLock lock(mu_);
  return queue_.remove(id);
}

bool ManualScheduler::nextDue(Clock::time_point* due) {
  platform::MutexLock lock(mu_);
  if (queue_.empty()) return false;
  *due = queue_.firstDue();
  return true;
}

void ManualScheduler::advance(Clock::duration step) {
  Clock::time_point end;
  {
    platform::MutexLock lock(mu_);
    // The end is fixed before any task runs. A task added meanwhile still runs in this call if it
    // is due by then.
    end = now_ + step;
  }
  for (;;) {
    std::function<void()> task;
    {
      platform::MutexLock lock(mu_);
      if (queue_.empty() || queue_.firstDue() > end) {
        now_ = end;
        return;
      }
      // The clock stops at each due time: advancing from 0 by 10 with tasks at 3 and 7 shows them
      // 3 and 7, then ends at 10. An overdue task does not turn it back.
      if (queue_.firstDue() > now_) now_ = queue_.firstDue();
      task = queue_.takeFirst();
    }
    task();
  }
}
