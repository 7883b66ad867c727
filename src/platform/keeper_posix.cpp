#include "platform/keeper.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <system_error>
#include <thread>

#include "platform/keeper_spool.h"
#include "platform/mutex.h"
#include "platform/posix_error.h"
#include "platform/proc_stat.h"
#include "platform/spawn_posix.h"
#include "platform/system.h"

namespace platform {

namespace {

// The channel is a socket in the abstract namespace, named by the run:
// nothing to remove when a keeper dies, and no path that a long folder name
// could make too long. Such a name has no permissions of its own, so both
// ends check whose process the other is.
sockaddr_un channelAddress(const std::string& runId, socklen_t* length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string name = "kestrel-keeper-" + runId;
  name = name.substr(0, sizeof(address.sun_path) - 1);
  memcpy(address.sun_path + 1, name.data(), name.size());
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return address;
}

bool peerIsThisUser(int fd) {
  ucred peer{};
  socklen_t size = sizeof(peer);
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid();
}

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

struct KeeperChannel::Native {
  explicit Native(int fd) : fd(fd) {}
  // Sends are whole frames, one at a time.
  Mutex sendMu;
  // -1 once closed; close() and send() change and use it under sendMu,
  // receive(), which never runs beside close(), without.
  std::atomic<int> fd;
};

KeeperChannel::KeeperChannel(std::unique_ptr<Native> native) : native_(std::move(native)) {}

KeeperChannel::~KeeperChannel() { close(); }

bool KeeperChannel::receive(KeeperFrameReader* reader) {
  char buffer[64 * 1024];
  for (;;) {
    if (native_->fd < 0) return false;
    ssize_t n = recv(native_->fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    reader->feed(std::string_view(buffer, static_cast<size_t>(n)));
    return true;
  }
}

bool KeeperChannel::send(const KeeperMessage& message) {
  std::string frame;
  appendKeeperFrame(message, &frame);
  MutexLock lock(native_->sendMu);
  return native_->fd >= 0 && writeAll(native_->fd, frame.data(), frame.size());
}

void KeeperChannel::close() {
  MutexLock lock(native_->sendMu);
  int fd = native_->fd.exchange(-1);
  if (fd < 0) return;
  shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

std::unique_ptr<KeeperChannel> connectKeeper(const std::string& runId) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  socklen_t length;
  sockaddr_un address = channelAddress(runId, &length);
  int result;
  while ((result = connect(fd, reinterpret_cast<sockaddr*>(&address), length)) < 0 &&
         errno == EINTR) {
  }
  // Another user's process may have taken the name: it is no keeper of ours.
  if (result != 0 || !peerIsThisUser(fd)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<KeeperChannel>(std::make_unique<KeeperChannel::Native>(fd));
}

bool startKeeper(const KeeperOrder& order, std::unique_ptr<KeeperChannel>* channel,
                 std::string* error) {
  int ready[2];
  if (!makePipe(ready, error)) return false;
  int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) {
    *error = describePosixError("open /dev/null", errno);
    ::close(ready[0]);
    ::close(ready[1]);
    return false;
  }
  std::vector<std::string> arguments = {kKeeperArgument, order.runId,  order.bot,
                                        order.script,    order.folder, order.endFile,
                                        order.program};
  arguments.insert(arguments.end(), order.arguments.begin(), order.arguments.end());
  // The keeper is this launcher's child until the launcher ends, and is
  // reaped by a thread that nobody but it looks at. The thread comes first:
  // a system out of threads then starts nothing at all.
  auto keeperPid = std::make_shared<std::promise<pid_t>>();
  try {
    std::thread([ended = keeperPid->get_future()]() mutable {
      pid_t pid = ended.get();
      while (pid > 0 && waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error& e) {
    ::close(devNull);
    ::close(ready[0]);
    ::close(ready[1]);
    *error = e.what();
    return false;
  }
  pid_t pid;
  // The program that runs now, even if its file has since been replaced.
  int result = spawn(&pid, "/proc/self/exe", arguments, order.folder, order.defaults, devNull,
                     ready[1], devNull, true);
  ::close(devNull);
  ::close(ready[1]);
  keeperPid->set_value(result == 0 ? pid : 0);
  if (result != 0) {
    ::close(ready[0]);
    *error = describePosixError("start the keeper", result);
    return false;
  }
  // Its one line: "ok" once it listens and the bot runs, or why not.
  std::string said;
  char buffer[4096];
  ssize_t n;
  while ((n = read(ready[0], buffer, sizeof(buffer))) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    said.append(buffer, static_cast<size_t>(n));
  }
  ::close(ready[0]);
  if (!keeperStarted(said, error)) return false;
  *channel = connectKeeper(order.runId);
  if (!*channel) {
    *error = "the keeper does not answer";
    return false;
  }
  return true;
}

namespace {

using Clock = std::chrono::steady_clock;

// How long the pipes may stay open after the bot has ended, held by a
// process it started, before its end is said without what that one prints.
constexpr auto kDrainBound = std::chrono::seconds(1);
// How often the processes left are looked for while a forced end goes on.
constexpr auto kForceLook = std::chrono::milliseconds(100);
// How much of the spool goes into one write to the launcher.
constexpr size_t kWriteBatch = 256 * 1024;
// A bot printing fast is read a batch at a time: when a read that did not
// fill the buffer came soon after the one before, the pipes wait a moment
// before they are read again. Taken a line at a time, such output would
// cost a wake-up, a read and a frame per line in the keeper and again in
// the launcher, more CPU than the bot itself spends. A bot that prints now
// and then is still read at once; the pipe holds far more than a bot can
// print meanwhile.
constexpr auto kCoalescingPause = std::chrono::milliseconds(2);
constexpr auto kBusyGap = std::chrono::microseconds(1500);

// One keeper's state, served by one thread: no locks.
class Keeper {
 public:
  explicit Keeper(KeeperOrder order) : order_(std::move(order)) {}

  // Starts the bot and listens; says "ok" or why not on standard output.
  bool begin();
  int serve();

 private:
  void readPipe(int* fd, KeeperOutput::Stream stream);
  void accept();
  void readLauncher();
  void writeLauncher();
  void dropLauncher();
  void reap();
  void ask(uint32_t timeoutSeconds);
  void force();
  void killChildren();
  bool treeEnded();
  void sayEnd();
  bool writeEndFile();
  std::optional<int> pollTimeout(Clock::time_point now) const;
  bool pipesPaused(Clock::time_point now) const { return now < pipesPausedUntil_; }

  const KeeperOrder order_;
  KeeperHello hello_;
  int listen_ = -1;
  int signals_ = -1;
  int out_ = -1;
  int err_ = -1;
  int launcher_ = -1;
  KeeperFrameReader fromLauncher_;
  std::string toLauncher_;
  uint64_t sentSeq_ = 0;  // the last frame put into toLauncher_
  bool endSent_ = false;

  KeeperSpool spool_{kSpoolBytes};
  Clock::time_point lastPipeRead_;
  Clock::time_point pipesPausedUntil_;

  bool botEnded_ = false;
  std::optional<int> code_, signal_;
  int64_t endedAt_ = 0;
  Clock::time_point drainDue_;
  bool asked_ = false;
  std::optional<Clock::time_point> forceDue_;
  bool forcing_ = false;
  bool childrenLeft_ = true;
  std::optional<KeeperEnd> end_;
  bool endTaken_ = false;
};

bool Keeper::begin() {
  auto fail = [](const std::string& why) {
    std::string line = "error " + why + "\n";
    (void)!write(1, line.data(), line.size());
    return false;
  };
  // Its own process group already keeps a Ctrl+C at the launcher's terminal
  // away; a hang-up of that terminal, or a launcher gone, must not end it
  // either.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  signal(SIGINT, SIG_IGN);
  // What the bot starts and leaves behind becomes the keeper's child, so
  // that a forced end finds it.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  sigset_t childSignal;
  sigemptyset(&childSignal);
  sigaddset(&childSignal, SIGCHLD);
  sigprocmask(SIG_BLOCK, &childSignal, nullptr);
  signals_ = signalfd(-1, &childSignal, SFD_CLOEXEC | SFD_NONBLOCK);
  listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  socklen_t length;
  sockaddr_un address = channelAddress(order_.runId, &length);
  if (signals_ < 0 || listen_ < 0 ||
      bind(listen_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listen_, 4) != 0) {
    return fail(describePosixError("keeper channel", errno));
  }
  int nullIn = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int out[2], err[2];
  std::string error;
  if (nullIn < 0) return fail(describePosixError("open /dev/null", errno));
  if (!makePipe(out, &error) || !makePipe(err, &error)) return fail(error);
  pid_t pid;
  // Run where the keeper was started: the bots' folder.
  int result = spawn(&pid, order_.program, order_.arguments, "", {}, nullIn, out[1], err[1], true);
  close(nullIn);
  close(out[1]);
  close(err[1]);
  if (result != 0) return fail(describePosixError("start " + order_.program, result));
  out_ = out[0];
  err_ = err[0];
  fcntl(out_, F_SETFL, O_NONBLOCK);
  fcntl(err_, F_SETFL, O_NONBLOCK);
  hello_.bot = order_.bot;
  hello_.script = order_.script;
  hello_.folder = order_.folder;
  hello_.runId = order_.runId;
  hello_.pid = pid;
  StatLine stat;
  if (readStat(pid, &stat)) hello_.startTime = stat.startTicks;
  hello_.startedAt = secondsNow();
  (void)!write(1, "ok\n", 3);
  int devNull = open("/dev/null", O_RDWR);
  dup2(devNull, 1);
  dup2(devNull, 2);
  close(devNull);
  return true;
}

std::optional<int> Keeper::pollTimeout(Clock::time_point now) const {
  std::optional<Clock::time_point> due;
  auto consider = [&due](Clock::time_point at) {
    if (!due || at < *due) due = at;
  };
  if (forceDue_ && !forcing_) consider(*forceDue_);
  if (botEnded_ && !end_) consider(drainDue_);
  if (forcing_ && childrenLeft_) consider(now + kForceLook);
  if (pipesPaused(now)) consider(pipesPausedUntil_);
  if (!due) return std::nullopt;
  auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*due - now).count();
  return static_cast<int>(std::max<int64_t>(wait, 0) + 1);
}

int Keeper::serve() {
  for (;;) {
    if (end_ && !childrenLeft_) {
      if (endTaken_) return 0;
      if (launcher_ < 0) return writeEndFile() ? 0 : 1;
    }
    pollfd fds[5];
    int count = 0;
    auto watch = [&fds, &count](int fd, short events) {
      fds[count++] = {fd, events, 0};
    };
    watch(signals_, POLLIN);
    watch(listen_, POLLIN);
    Clock::time_point now = Clock::now();
    bool paused = pipesPaused(now);
    watch(paused ? -1 : out_, POLLIN);
    watch(paused ? -1 : err_, POLLIN);
    watch(launcher_, static_cast<short>(POLLIN | (toLauncher_.empty() ? 0 : POLLOUT)));
    std::optional<int> timeout = pollTimeout(now);
    if (poll(fds, count, timeout.value_or(-1)) < 0 && errno != EINTR) return 1;
    now = Clock::now();
    if (fds[0].revents) reap();
    if (fds[2].revents) readPipe(&out_, KeeperOutput::kOut);
    if (fds[3].revents) readPipe(&err_, KeeperOutput::kErr);
    if (fds[1].revents) accept();
    if (launcher_ >= 0 && (fds[4].revents & (POLLIN | POLLHUP | POLLERR))) readLauncher();
    if (forceDue_ && !forcing_ && now >= *forceDue_) force();
    if (forcing_) killChildren();
    if (botEnded_ && !end_ && ((out_ < 0 && err_ < 0) || now >= drainDue_)) sayEnd();
    if (launcher_ >= 0) writeLauncher();
  }
}

void Keeper::readPipe(int* fd, KeeperOutput::Stream stream) {
  static char buffer[kMaxKeeperOutput];
  ssize_t n = read(*fd, buffer, sizeof(buffer));
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    close(*fd);
    *fd = -1;
    return;
  }
  Clock::time_point now = Clock::now();
  if (static_cast<size_t>(n) < sizeof(buffer) && now - lastPipeRead_ < kBusyGap) {
    pipesPausedUntil_ = now + kCoalescingPause;
  }
  lastPipeRead_ = now;
  // Read on after the end is said, so that what the bot left behind never
  // blocks on a full pipe or meets a closed one; nobody takes it.
  if (end_) return;
  spool_.add(stream, std::string(buffer, static_cast<size_t>(n)));
}

void Keeper::accept() {
  int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  // Another user's process gets nothing at all.
  if (!peerIsThisUser(fd)) {
    close(fd);
    return;
  }
  // The newest launcher is the one that runs; an older one is gone or going.
  dropLauncher();
  launcher_ = fd;
  KeeperHello hello = hello_;
  hello.backlog = spool_.frames().size();
  hello.dropped = spool_.dropped();
  appendKeeperFrame(hello, &toLauncher_);
  // Everything not yet taken is sent again: the launcher before may have
  // read it and ended before it wrote it down.
  sentSeq_ = spool_.before();
  endSent_ = false;
}

void Keeper::dropLauncher() {
  if (launcher_ < 0) return;
  close(launcher_);
  launcher_ = -1;
  fromLauncher_ = KeeperFrameReader();
  toLauncher_.clear();
}

void Keeper::readLauncher() {
  char buffer[4096];
  ssize_t n = recv(launcher_, buffer, sizeof(buffer), 0);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) return dropLauncher();
  fromLauncher_.feed(std::string_view(buffer, static_cast<size_t>(n)));
  KeeperMessage message;
  KeeperFrameReader::Result result;
  while ((result = fromLauncher_.next(&message)) == KeeperFrameReader::Result::kFrame) {
    if (auto* asking = std::get_if<KeeperAskToEnd>(&message)) {
      ask(asking->timeoutSeconds);
    } else if (std::holds_alternative<KeeperForce>(message)) {
      force();
    } else if (auto* taken = std::get_if<KeeperAcknowledged>(&message)) {
      spool_.taken(*taken);
      if (end_ && taken->seq >= end_->seq) endTaken_ = true;
    }
  }
  if (result == KeeperFrameReader::Result::kRefused) dropLauncher();
}

void Keeper::writeLauncher() {
  if (toLauncher_.size() < kWriteBatch) {
    const std::deque<KeeperOutput>& frames = spool_.frames();
    size_t index = spool_.firstAfter(sentSeq_);
    for (; index < frames.size() && toLauncher_.size() < kWriteBatch; ++index) {
      appendKeeperFrame(frames[index], &toLauncher_);
      sentSeq_ = frames[index].seq;
    }
    if (end_ && !endSent_ && index >= frames.size()) {
      appendKeeperFrame(*end_, &toLauncher_);
      sentSeq_ = end_->seq;
      endSent_ = true;
    }
  }
  while (!toLauncher_.empty()) {
    ssize_t n = send(launcher_, toLauncher_.data(), toLauncher_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) return dropLauncher();
    toLauncher_.erase(0, static_cast<size_t>(n));
  }
}

void Keeper::reap() {
  signalfd_siginfo info;
  while (read(signals_, &info, sizeof(info)) > 0) {
  }
  for (;;) {
    int status = 0;
    pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid < 0) {
      childrenLeft_ = errno != ECHILD;
      return;
    }
    if (pid == 0) {
      childrenLeft_ = true;
      return;
    }
    if (pid != hello_.pid) continue;
    botEnded_ = true;
    if (WIFEXITED(status)) code_ = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) signal_ = WTERMSIG(status);
    endedAt_ = secondsNow();
    drainDue_ = Clock::now() + kDrainBound;
    // Asked to end, the bot had its chance to end what it started.
    if (asked_) force();
  }
}

void Keeper::ask(uint32_t timeoutSeconds) {
  if (asked_) return;  // the first request's timeout stands
  asked_ = true;
  if (botEnded_ || timeoutSeconds == 0) return force();
  if (kill(-hello_.pid, SIGINT) != 0) kill(hello_.pid, SIGINT);
  forceDue_ = Clock::now() + std::chrono::seconds(timeoutSeconds);
}

void Keeper::force() {
  forcing_ = true;
  kill(-hello_.pid, SIGKILL);
  killChildren();
}

// Every process left of the bot's tree is the keeper's child by now, or
// becomes one when its parent ends.
void Keeper::killChildren() {
  DIR* proc = opendir("/proc");
  if (!proc) return;
  int me = getpid();
  while (dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    StatLine line;
    int pid = 0;
    if (parseNumber(entry->d_name, entry->d_name + strlen(entry->d_name), &pid) && pid > 0 &&
        readStat(dirfd(proc), entry->d_name, &line) && line.parent == me && alive(line)) {
      kill(pid, SIGKILL);
    }
  }
  closedir(proc);
}

void Keeper::sayEnd() {
  end_ = KeeperEnd{code_, signal_, endedAt_, asked_, spool_.takeNumber()};
}

bool Keeper::writeEndFile() {
  std::string contents;
  KeeperHello hello = hello_;
  hello.backlog = spool_.frames().size();
  hello.dropped = spool_.dropped();
  appendKeeperFrame(hello, &contents);
  for (const KeeperOutput& frame : spool_.frames()) appendKeeperFrame(frame, &contents);
  appendKeeperFrame(*end_, &contents);
  std::string error;
  return replaceFile(order_.endFile, contents, &error);
}

}  // namespace

std::optional<int> runKeeperIfAsked(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != kKeeperArgument) return std::nullopt;
  if (argc < 8) return 2;
  KeeperOrder order;
  order.runId = argv[2];
  order.bot = argv[3];
  order.script = argv[4];
  order.folder = argv[5];
  order.endFile = argv[6];
  order.program = argv[7];
  for (int i = 8; i < argc; ++i) order.arguments.push_back(argv[i]);
  Keeper keeper(std::move(order));
  if (!keeper.begin()) return 1;
  return keeper.serve();
}

}  // namespace platform
