#include "platform/keeper.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <chrono>
#include <deque>
#include <system_error>
#include <thread>

#include "platform/file.h"
#include "platform/keeper_spool.h"
#include "platform/mutex.h"
#include "platform/spawn_win32.h"
#include "platform/startup_shortcut.h"
#include "platform/system.h"
#include "platform/win32_text.h"

namespace platform {

namespace {

// The channel is a named pipe named by the run. Its security descriptor
// makes this user its owner and lets nobody else open it, nor create an
// instance of it; a keeper creates it as its first instance, so that a
// name another process took first fails the keeper's start.
std::wstring channelName(const std::string& runId) {
  return L"\\\\.\\pipe\\kestrel-keeper-" + toWide(runId);
}

// This user's SID as text; empty when Windows does not say.
std::wstring userSid() {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
  std::wstring sid;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<char> storage(size);
  wchar_t* text = nullptr;
  if (size > 0 && GetTokenInformation(token, TokenUser, storage.data(), size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(storage.data())->User.Sid, &text)) {
    sid = text;
    LocalFree(text);
  }
  CloseHandle(token);
  return sid;
}

// Waits for an overlapped operation on `handle` to complete, or for `stop`
// (when given) to be set: then the operation is cancelled. False when it
// failed or was cancelled.
bool complete(HANDLE handle, OVERLAPPED* overlapped, BOOL started, HANDLE stop, DWORD* done) {
  if (!started && GetLastError() != ERROR_IO_PENDING) return false;
  if (stop) {
    HANDLE events[2] = {overlapped->hEvent, stop};
    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
      CancelIoEx(handle, overlapped);
    }
  }
  return GetOverlappedResult(handle, overlapped, done, TRUE) != 0;
}

// One read or one whole write on a handle opened for overlapped I/O, which
// another thread may write or read at the same time.
bool readSome(HANDLE handle, char* buffer, DWORD capacity, HANDLE stop, DWORD* got) {
  OVERLAPPED overlapped = {};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!overlapped.hEvent) return false;
  BOOL started = ReadFile(handle, buffer, capacity, nullptr, &overlapped);
  bool ok = complete(handle, &overlapped, started, stop, got) && *got > 0;
  CloseHandle(overlapped.hEvent);
  return ok;
}

bool writeAll(HANDLE handle, const std::string& bytes, HANDLE stop) {
  OVERLAPPED overlapped = {};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!overlapped.hEvent) return false;
  size_t offset = 0;
  bool ok = true;
  while (ok && offset < bytes.size()) {
    ResetEvent(overlapped.hEvent);
    DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - offset, 1 << 20));
    DWORD done = 0;
    BOOL started = WriteFile(handle, bytes.data() + offset, want, nullptr, &overlapped);
    ok = complete(handle, &overlapped, started, stop, &done) && done > 0;
    offset += done;
  }
  CloseHandle(overlapped.hEvent);
  return ok;
}

// Whether the pipe `handle` leads to was made by this user.
bool ownedByThisUser(HANDLE handle, const std::wstring& sid) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(handle, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                      nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  wchar_t* text = nullptr;
  bool same = ConvertSidToStringSidW(owner, &text) && sid == text;
  if (text) LocalFree(text);
  LocalFree(descriptor);
  return same;
}

}  // namespace

struct KeeperChannel::Native {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  // Set by close(): a read or write waiting then gives up.
  HANDLE closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Sends are whole frames, one at a time; close() waits for the one going.
  Mutex sendMu;
  ~Native() {
    if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
    if (closed) CloseHandle(closed);
  }
};

KeeperChannel::KeeperChannel(std::unique_ptr<Native> native) : native_(std::move(native)) {}

KeeperChannel::~KeeperChannel() { close(); }

bool KeeperChannel::receive(KeeperFrameReader* reader) {
  char buffer[64 * 1024];
  if (WaitForSingleObject(native_->closed, 0) == WAIT_OBJECT_0) return false;
  DWORD got = 0;
  if (!readSome(native_->pipe, buffer, sizeof(buffer), native_->closed, &got)) return false;
  reader->feed(std::string_view(buffer, got));
  return true;
}

bool KeeperChannel::send(const KeeperMessage& message) {
  std::string frame;
  appendKeeperFrame(message, &frame);
  MutexLock lock(native_->sendMu);
  if (WaitForSingleObject(native_->closed, 0) == WAIT_OBJECT_0) return false;
  return writeAll(native_->pipe, frame, native_->closed);
}

void KeeperChannel::close() {
  SetEvent(native_->closed);
  MutexLock lock(native_->sendMu);
  if (native_->pipe == INVALID_HANDLE_VALUE) return;
  CloseHandle(native_->pipe);
  native_->pipe = INVALID_HANDLE_VALUE;
}

std::unique_ptr<KeeperChannel> connectKeeper(const std::string& runId) {
  std::wstring name = channelName(runId);
  std::wstring sid = userSid();
  if (sid.empty()) return nullptr;
  HANDLE pipe = INVALID_HANDLE_VALUE;
  // The keeper has one instance listening, and needs a moment to make the
  // next once a launcher took it: busy is worth a wait, anything else (no
  // such keeper) is the answer.
  for (int attempt = 0; attempt < 20; ++attempt) {
    // Identification only: the keeper may see who connects, never act as it.
    pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                       nullptr);
    if (pipe != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY) break;
    WaitNamedPipeW(name.c_str(), 250);
  }
  if (pipe == INVALID_HANDLE_VALUE) return nullptr;
  // Another user's process may have taken the name: it is no keeper of ours.
  if (!ownedByThisUser(pipe, sid)) {
    CloseHandle(pipe);
    return nullptr;
  }
  auto native = std::make_unique<KeeperChannel::Native>();
  native->pipe = pipe;
  return std::make_unique<KeeperChannel>(std::move(native));
}

bool startKeeper(const KeeperOrder& order, std::unique_ptr<KeeperChannel>* channel,
                 std::string* error) {
  HandleList handles;
  HANDLE devNull = handles.add(openNullDevice(GENERIC_READ | GENERIC_WRITE));
  if (devNull == INVALID_HANDLE_VALUE) {
    *error = describeWindowsError("open NUL", GetLastError());
    return false;
  }
  HANDLE readyRead, readyWrite;
  if (!makePipe(&handles, &readyRead, &readyWrite, error)) return false;
  std::vector<std::string> arguments = {kKeeperArgument, order.runId,  order.bot,
                                        order.script,    order.folder, order.endFile,
                                        order.program};
  arguments.insert(arguments.end(), order.arguments.begin(), order.arguments.end());
  // A console of its own without a window, which the bot shares and which
  // the keeper sends Ctrl+C on; neither Ctrl+C at the launcher nor the close
  // of its window reaches it. Out of the launcher's job where that job
  // allows it, so that a job ending the launcher's processes with it does
  // not end the bots.
  PROCESS_INFORMATION info;
  std::string ignored;
  if (!createProcess(programPath(), arguments, order.folder, order.defaults, devNull, readyWrite,
                     devNull, CREATE_NO_WINDOW | CREATE_BREAKAWAY_FROM_JOB, &info, &ignored) &&
      !createProcess(programPath(), arguments, order.folder, order.defaults, devNull, readyWrite,
                     devNull, CREATE_NO_WINDOW, &info, error)) {
    return false;
  }
  CloseHandle(info.hThread);
  CloseHandle(handles.release(readyWrite));
  // Its one line: "ok" once it listens and the bot runs, or why not. The
  // line's end, not the pipe's, ends it: a console host that Windows starts
  // for the keeper's console may hold the pipe open too.
  std::string said;
  bool ended = false;
  while (said.find('\n') == std::string::npos) {
    DWORD waiting = 0;
    if (!PeekNamedPipe(readyRead, nullptr, 0, nullptr, &waiting, nullptr)) break;
    if (waiting == 0) {
      if (ended) break;
      // Looked at once more after the keeper has ended: its last words.
      ended = WaitForSingleObject(info.hProcess, 5) == WAIT_OBJECT_0;
      continue;
    }
    char buffer[4096];
    DWORD n = 0;
    if (!ReadFile(readyRead, buffer, std::min<DWORD>(waiting, sizeof(buffer)), &n, nullptr)) break;
    said.append(buffer, n);
  }
  // Nobody waits for the keeper: it outlives this launcher.
  CloseHandle(info.hProcess);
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
// How often the job is looked at while processes the bot started outlive it.
constexpr auto kTreeLook = std::chrono::milliseconds(100);
// How often the console is looked at for a bot asked to end so soon after
// its start that it has not joined it yet.
constexpr auto kConsoleLook = std::chrono::milliseconds(5);
// How much of the spool goes into one write to the launcher.
constexpr size_t kWriteBatch = 256 * 1024;
// The pipes are read at once, never in batches after a pause as on POSIX:
// a Windows pipe holds a few KiB, and a pause, which Windows' timer makes
// 15 ms long, would hold up a bot that prints fast.

BOOL WINAPI ignoreCtrlC(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

// One launcher's connection. Its two threads, one reading and one writing,
// share it; its pipe closes when both are done with it.
struct Connection {
  explicit Connection(HANDLE pipe) : pipe(pipe) {}
  ~Connection() {
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
    if (dropped) CloseHandle(dropped);
  }
  const HANDLE pipe;
  // Set when the keeper lets the connection go.
  const HANDLE dropped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

// One keeper's state, shared by the threads that read the bot's pipes,
// watch the bot, accept launchers and talk to one, and the main thread,
// which keeps the time.
class Keeper {
 public:
  explicit Keeper(KeeperOrder order) : order_(std::move(order)) {}

  // Starts the bot and listens; says "ok" or why not on standard output.
  bool begin();
  int serve() EXCLUDES(mu_);

 private:
  void readPipe(HANDLE pipe, KeeperOutput::Stream stream) EXCLUDES(mu_);
  void watchBot() EXCLUDES(mu_);
  void acceptLaunchers(HANDLE listening) EXCLUDES(mu_);
  void readLauncher(std::shared_ptr<Connection> connection) EXCLUDES(mu_);
  void writeLauncher(std::shared_ptr<Connection> connection) EXCLUDES(mu_);
  bool somethingToSend() const REQUIRES(mu_);
  void dropLauncher() REQUIRES(mu_);
  void ask(uint32_t timeoutSeconds) REQUIRES(mu_);
  void force() REQUIRES(mu_);
  bool treeEnded() const;
  bool botOnConsole() const;
  bool writeEndFile() REQUIRES(mu_);
  HANDLE makeInstance(bool first) const;

  // Constant after begin().
  const KeeperOrder order_;
  KeeperHello hello_;
  std::wstring channelName_;
  std::wstring descriptor_;
  HANDLE process_ = nullptr;
  HANDLE job_ = nullptr;

  Mutex mu_;
  CondVar changed_;
  KeeperSpool spool_ GUARDED_BY(mu_){kSpoolBytes};
  int pipesOpen_ GUARDED_BY(mu_) = 2;
  std::shared_ptr<Connection> launcher_ GUARDED_BY(mu_);
  std::string helloToSend_ GUARDED_BY(mu_);  // the hello, until the writer takes it
  uint64_t sentSeq_ GUARDED_BY(mu_) = 0;  // the last frame handed to the writer
  bool endSent_ GUARDED_BY(mu_) = false;
  bool botEnded_ GUARDED_BY(mu_) = false;
  std::optional<int> code_ GUARDED_BY(mu_);
  int64_t endedAt_ GUARDED_BY(mu_) = 0;
  Clock::time_point drainDue_ GUARDED_BY(mu_);
  bool asked_ GUARDED_BY(mu_) = false;
  bool ctrlCDue_ GUARDED_BY(mu_) = false;  // asked, and the Ctrl+C not yet sent
  std::optional<Clock::time_point> forceDue_ GUARDED_BY(mu_);
  bool forcing_ GUARDED_BY(mu_) = false;
  std::optional<KeeperEnd> end_ GUARDED_BY(mu_);
  bool endTaken_ GUARDED_BY(mu_) = false;
};

HANDLE Keeper::makeInstance(bool first) const {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptor_.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return INVALID_HANDLE_VALUE;
  }
  SECURITY_ATTRIBUTES security = {sizeof security, descriptor, FALSE};
  HANDLE pipe = CreateNamedPipeW(
      channelName_.c_str(),
      PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
      PIPE_UNLIMITED_INSTANCES, 64 * 1024, 64 * 1024, 0, &security);
  LocalFree(descriptor);
  return pipe;
}

bool Keeper::begin() {
  HANDLE said = GetStdHandle(STD_OUTPUT_HANDLE);
  auto fail = [said](const std::string& why) {
    std::string line = "error " + why + "\n";
    DWORD n;
    WriteFile(said, line.data(), static_cast<DWORD>(line.size()), &n, nullptr);
    return false;
  };
  // A Ctrl+C the launcher inherited as ignored would pass to the bot: the
  // ignoring goes, and the keeper itself, which gets every Ctrl+C it sends
  // on its console, stays with a routine of its own, which the bot does
  // not inherit.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(ignoreCtrlC, TRUE);
  std::wstring sid = userSid();
  if (sid.empty()) return fail(describeWindowsError("keeper channel", GetLastError()));
  // Owned by this user, open to this user alone.
  descriptor_ = L"O:" + sid + L"D:P(A;;GA;;;" + sid + L")";
  channelName_ = channelName(order_.runId);
  HANDLE listening = makeInstance(true);
  if (listening == INVALID_HANDLE_VALUE) {
    return fail(describeWindowsError("keeper channel", GetLastError()));
  }
  // Everything the bot starts stays in the job, which a forced end ends
  // whole, also once the bot itself has ended.
  job_ = CreateJobObjectW(nullptr, nullptr);
  if (!job_) return fail(describeWindowsError("job object", GetLastError()));
  HandleList handles;
  HANDLE nullIn = handles.add(openNullDevice(GENERIC_READ));
  if (nullIn == INVALID_HANDLE_VALUE) return fail(describeWindowsError("open NUL", GetLastError()));
  HANDLE outRead, outWrite, errRead, errWrite;
  std::string error;
  if (!makePipe(&handles, &outRead, &outWrite, &error) ||
      !makePipe(&handles, &errRead, &errWrite, &error)) {
    return fail(error);
  }
  PROCESS_INFORMATION info;
  // On the keeper's console, in the keeper's folder (the bots'), with its
  // environment; suspended until it is in the job, so that nothing it
  // starts escapes it.
  if (!createProcess(order_.program, order_.arguments, "", {}, nullIn, outWrite, errWrite,
                     CREATE_SUSPENDED, &info, &error)) {
    return fail(error);
  }
  if (!AssignProcessToJobObject(job_, info.hProcess)) {
    DWORD failure = GetLastError();
    TerminateProcess(info.hProcess, ChildProcess::kTerminatedCode);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return fail(describeWindowsError("job object", failure));
  }
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  hello_.bot = order_.bot;
  hello_.script = order_.script;
  hello_.folder = order_.folder;
  hello_.runId = order_.runId;
  hello_.pid = static_cast<int>(info.dwProcessId);
  hello_.startTime = creationTime(process_);
  hello_.startedAt = secondsNow();
  HANDLE out = handles.release(outRead);
  HANDLE err = handles.release(errRead);
  try {
    std::thread([this, out] { readPipe(out, KeeperOutput::kOut); }).detach();
    std::thread([this, err] { readPipe(err, KeeperOutput::kErr); }).detach();
    std::thread([this] { watchBot(); }).detach();
    std::thread([this, listening] { acceptLaunchers(listening); }).detach();
  } catch (const std::system_error& e) {
    TerminateJobObject(job_, ChildProcess::kTerminatedCode);
    return fail(e.what());
  }
  DWORD n;
  WriteFile(said, "ok\n", 3, &n, nullptr);
  // The launcher reads until the pipe closes.
  SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
  CloseHandle(said);
  return true;
}

// A process that Windows is still setting up has not joined the console
// yet, and a Ctrl+C sent then would never reach it.
bool Keeper::botOnConsole() const {
  DWORD attached[64];
  DWORD count = GetConsoleProcessList(attached, 64);
  for (DWORD i = 0; i < count && i < 64; ++i) {
    if (attached[i] == static_cast<DWORD>(hello_.pid)) return true;
  }
  // A list too long to hold is no newly started bot's.
  return count > 64;
}

bool Keeper::treeEnded() const {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
  return QueryInformationJobObject(job_, JobObjectBasicAccountingInformation, &accounting,
                                   sizeof accounting, nullptr) &&
         accounting.ActiveProcesses == 0;
}

int Keeper::serve() {
  MutexLock lock(mu_);
  for (;;) {
    Clock::time_point now = Clock::now();
    if (forceDue_ && now >= *forceDue_) force();
    if (ctrlCDue_ && (botEnded_ || !forceDue_)) ctrlCDue_ = false;
    if (ctrlCDue_ && botOnConsole()) {
      // Every process on the keeper's console gets it: the bot, what it
      // started there, and the keeper, which ignores it.
      GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
      ctrlCDue_ = false;
    }
    if (botEnded_ && !end_ && (pipesOpen_ == 0 || now >= drainDue_)) {
      end_ = KeeperEnd{code_, std::nullopt, endedAt_, asked_, spool_.takeNumber()};
      changed_.notifyAll();
    }
    bool treeLeft = !botEnded_ || !treeEnded();
    // A process started while the job was being ended is ended too.
    if (forcing_ && treeLeft) TerminateJobObject(job_, ChildProcess::kTerminatedCode);
    if (end_ && !treeLeft) {
      if (endTaken_) return 0;
      if (!launcher_) return writeEndFile() ? 0 : 1;
    }
    std::optional<Clock::time_point> due;
    auto consider = [&due](Clock::time_point at) {
      if (!due || at < *due) due = at;
    };
    if (forceDue_) consider(*forceDue_);
    if (ctrlCDue_) consider(now + kConsoleLook);
    if (botEnded_ && !end_) consider(drainDue_);
    if ((botEnded_ || forcing_) && treeLeft) consider(now + kTreeLook);
    if (due) {
      changed_.waitUntil(mu_, *due);
    } else {
      changed_.wait(mu_);
    }
  }
}

void Keeper::readPipe(HANDLE pipe, KeeperOutput::Stream stream) {
  std::unique_ptr<char[]> buffer(new char[kMaxKeeperOutput]);
  DWORD n;
  for (;;) {
    // A broken pipe is the end of the stream; a write of nothing goes on.
    if (!ReadFile(pipe, buffer.get(), kMaxKeeperOutput, &n, nullptr)) break;
    if (n == 0) continue;
    MutexLock lock(mu_);
    // Read on after the end is said, so that what the bot left behind
    // never blocks on a full pipe or meets a closed one; nobody takes it.
    if (!end_) spool_.add(stream, std::string(buffer.get(), n));
    changed_.notifyAll();
  }
  CloseHandle(pipe);
  MutexLock lock(mu_);
  --pipesOpen_;
  changed_.notifyAll();
}

void Keeper::watchBot() {
  WaitForSingleObject(process_, INFINITE);
  DWORD code = 0;
  bool known = GetExitCodeProcess(process_, &code);
  MutexLock lock(mu_);
  botEnded_ = true;
  // The code is unsigned; NTSTATUS values such as 0xC000013A read as
  // negative ints, as the launcher's own children's do.
  if (known) code_ = static_cast<int>(code);
  endedAt_ = secondsNow();
  drainDue_ = Clock::now() + kDrainBound;
  // Asked to end, the bot had its chance to end what it started.
  if (asked_) force();
  changed_.notifyAll();
}

void Keeper::acceptLaunchers(HANDLE listening) {
  OVERLAPPED overlapped = {};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  while (listening != INVALID_HANDLE_VALUE && overlapped.hEvent) {
    ResetEvent(overlapped.hEvent);
    BOOL connected = ConnectNamedPipe(listening, &overlapped);
    DWORD ignored;
    bool ok = connected || GetLastError() == ERROR_PIPE_CONNECTED ||
              (GetLastError() == ERROR_IO_PENDING &&
               GetOverlappedResult(listening, &overlapped, &ignored, TRUE));
    if (!ok) {
      DisconnectNamedPipe(listening);
      continue;
    }
    auto connection = std::make_shared<Connection>(listening);
    {
      MutexLock lock(mu_);
      // The newest launcher is the one that runs; an older one is gone or
      // going.
      dropLauncher();
      launcher_ = connection;
      KeeperHello hello = hello_;
      hello.backlog = spool_.frames().size();
      hello.dropped = spool_.dropped();
      helloToSend_.clear();
      appendKeeperFrame(hello, &helloToSend_);
      // Everything not yet taken is sent again: the launcher before may
      // have read it and ended before it wrote it down.
      sentSeq_ = spool_.before();
      endSent_ = false;
      try {
        std::thread([this, connection] { readLauncher(connection); }).detach();
        std::thread([this, connection] { writeLauncher(connection); }).detach();
      } catch (const std::system_error&) {
        dropLauncher();
      }
      changed_.notifyAll();
    }
    listening = makeInstance(false);
  }
}

void Keeper::dropLauncher() {
  if (!launcher_) return;
  SetEvent(launcher_->dropped);
  launcher_.reset();
  changed_.notifyAll();
}

void Keeper::readLauncher(std::shared_ptr<Connection> connection) {
  KeeperFrameReader reader;
  char buffer[4096];
  DWORD n;
  while (readSome(connection->pipe, buffer, sizeof(buffer), connection->dropped, &n)) {
    reader.feed(std::string_view(buffer, n));
    KeeperMessage message;
    KeeperFrameReader::Result result;
    MutexLock lock(mu_);
    if (launcher_ != connection) return;
    while ((result = reader.next(&message)) == KeeperFrameReader::Result::kFrame) {
      if (auto* asking = std::get_if<KeeperAskToEnd>(&message)) {
        ask(asking->timeoutSeconds);
      } else if (std::holds_alternative<KeeperForce>(message)) {
        force();
      } else if (auto* taken = std::get_if<KeeperAcknowledged>(&message)) {
        spool_.taken(*taken);
        if (end_ && taken->seq >= end_->seq) endTaken_ = true;
        changed_.notifyAll();
      }
    }
    if (result == KeeperFrameReader::Result::kRefused) return dropLauncher();
  }
  MutexLock lock(mu_);
  if (launcher_ == connection) dropLauncher();
}

bool Keeper::somethingToSend() const {
  const std::deque<KeeperOutput>& frames = spool_.frames();
  return !helloToSend_.empty() || (!frames.empty() && frames.back().seq > sentSeq_) ||
         (end_ && !endSent_);
}

void Keeper::writeLauncher(std::shared_ptr<Connection> connection) {
  std::string batch;
  for (;;) {
    batch.clear();
    {
      MutexLock lock(mu_);
      while (launcher_ == connection && !somethingToSend()) changed_.wait(mu_);
      if (launcher_ != connection) return;
      batch.swap(helloToSend_);
      const std::deque<KeeperOutput>& frames = spool_.frames();
      size_t index = spool_.firstAfter(sentSeq_);
      for (; index < frames.size() && batch.size() < kWriteBatch; ++index) {
        appendKeeperFrame(frames[index], &batch);
        sentSeq_ = frames[index].seq;
      }
      if (end_ && !endSent_ && index >= frames.size()) {
        appendKeeperFrame(*end_, &batch);
        sentSeq_ = end_->seq;
        endSent_ = true;
      }
    }
    if (!writeAll(connection->pipe, batch, connection->dropped)) {
      MutexLock lock(mu_);
      if (launcher_ == connection) dropLauncher();
      return;
    }
  }
}

void Keeper::ask(uint32_t timeoutSeconds) {
  if (asked_) return;  // the first request's timeout stands
  asked_ = true;
  if (botEnded_ || timeoutSeconds == 0) return force();
  ctrlCDue_ = true;
  forceDue_ = Clock::now() + std::chrono::seconds(timeoutSeconds);
  changed_.notifyAll();
}

void Keeper::force() {
  forceDue_.reset();
  forcing_ = true;
  TerminateJobObject(job_, ChildProcess::kTerminatedCode);
  changed_.notifyAll();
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
  // The folder, script and interpreter may hold any character: they are
  // read as Windows passed them, not in the ANSI code page argv has.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return 2;
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(toUtf8(wide[i]));
  LocalFree(wide);
  if (arguments.size() < 8) return 2;
  KeeperOrder order;
  order.runId = arguments[2];
  order.bot = arguments[3];
  order.script = arguments[4];
  order.folder = arguments[5];
  order.endFile = arguments[6];
  order.program = arguments[7];
  order.arguments.assign(arguments.begin() + 8, arguments.end());
  // Lives for ever: the threads it starts use it until the process ends.
  auto* keeper = new Keeper(std::move(order));
  if (!keeper->begin()) return 1;
  return keeper->serve();
}

}  // namespace platform
