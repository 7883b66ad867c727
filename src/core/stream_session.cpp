#include "core/stream_session.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>

#include "core/utf8.h"
#include "platform/mutex.h"
#include "platform/system.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// An event-stream client ends a line at a carriage return as at a line
// feed, so one that a bot printed inside a line (a progress bar's) would cut
// the line in the page: it goes out as U+240D, the symbol for a carriage
// return.
constexpr char kCarriageReturnSymbol[] = "\xE2\x90\x8D";

void appendEvents(std::string* out, const std::vector<LogLine>& lines) {
  for (const LogLine& line : lines) {
    out->append("data: ");
    size_t start = out->size();
    appendValidUtf8(out, line->text);
    size_t cr = out->find('\r', start);
    if (cr != std::string::npos) {
      std::string text = out->substr(start);
      out->resize(start);
      for (char c : text) {
        if (c == '\r') {
          out->append(kCarriageReturnSymbol);
        } else {
          out->push_back(c);
        }
      }
    }
    out->append("\n\n");
  }
}

// Each write of the body is one chunk, sent at once.
const char kStreamHeaders[] =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/event-stream\r\n"
    "Cache-Control: no-cache\r\n"
    "Connection: keep-alive\r\n"
    "Transfer-Encoding: chunked\r\n"
    "\r\n";

namespace {

void appendChunk(std::string* out, const std::string& payload) {
  if (payload.empty()) return;
  char size[24];
  std::snprintf(size, sizeof size, "%zx\r\n", payload.size());
  out->append(size).append(payload).append("\r\n");
}

// A line is sent from the thread that adds it, the moment it is added, when
// the socket takes it at once: handing it to the stream's own thread first
// would cost a thread wake-up per line, and on a busy machine a wake-up can
// take milliseconds. Whatever the socket does not take at once goes out with
// an asynchronous write on the stream's executor, and lines added meanwhile
// wait in the queue for that write to end, so the adding thread never waits
// for a client.
//
// What a client has yet to get is held as the log's own shared lines and
// formed into events a chunk at a time, so that a client that stops reading
// costs one chunk of memory, not a copy of the backlog; one that falls
// behind overflows its queue and is closed, and so is one that takes
// nothing of a write for the stall timeout.
class StreamSession : public std::enable_shared_from_this<StreamSession> {
 public:
  // Events are formed into one write until it passes this many bytes.
  static constexpr size_t kChunkBytes = 64 * 1024;

  StreamSession(tcp::socket socket, std::chrono::milliseconds stallTimeout)
      : socket_(std::move(socket)),
        stallTimer_(socket_.get_executor()),
        stallTimeout_(stallTimeout) {}

  void start(const StreamSource& source) {
    // Windows has no per-call flag for a send that must not wait; the
    // socket's own mode serves every platform.
    boost::system::error_code ignored;
    socket_.non_blocking(true, ignored);
    std::weak_ptr<StreamSession> weak = shared_from_this();
    // A wake may come before feed_ is in place, and finds fed_ clear; no
    // line is sent before the headers and the backlog, since writing_ stays
    // set until their write ends.
    feed_ = source([weak] {
      if (auto self = weak.lock()) self->sendWaiting();
    });
    {
      platform::MutexLock lock(sendMu_);
      fed_ = true;
      // A burst may have overflowed the queue already, while the feed was
      // being set up.
      if (feed_.queue->overflowed()) closeLater();
      unsent_.assign(feed_.backlog.begin(), feed_.backlog.end());
      feed_.backlog.clear();
      outgoing_ = kStreamHeaders;
      appendNextChunk();
    }
    writeOutgoing();
    watchForClose();
  }

 private:
  // The client sends nothing more; a read ends only when it goes away.
  void watchForClose() {
    socket_.async_read_some(asio::buffer(ignored_),
                            [self = shared_from_this()](boost::system::error_code ec, size_t) {
                              if (ec) return self->close();
                              self->watchForClose();
                            });
  }

  // Moves the oldest unsent lines into outgoing_ as one chunk of events.
  void appendNextChunk() REQUIRES(sendMu_) {
    std::vector<LogLine> lines;
    size_t bytes = 0;
    while (!unsent_.empty() && (lines.empty() || bytes < kChunkBytes)) {
      bytes += unsent_.front()->text.size();
      lines.push_back(std::move(unsent_.front()));
      unsent_.pop_front();
    }
    std::string events;
    appendEvents(&events, lines);
    appendChunk(&outgoing_, events);
  }

  // Everything that waits goes out in chunks, so a busy bot costs one
  // system call per batch rather than per line. Runs on any thread, also
  // inside the log's locks, so a client that fell behind is closed on the
  // stream's executor.
  void sendWaiting() EXCLUDES(sendMu_) {
    platform::MutexLock lock(sendMu_);
    if (!fed_ || closed_) return;
    // Also while a write is under way: that is how a client that stopped
    // reading falls behind.
    if (feed_.queue->overflowed()) return closeLater();
    if (writing_) return;
    while (true) {
      if (unsent_.empty()) {
        for (LogLine& line : feed_.queue->takeAll()) unsent_.push_back(std::move(line));
        if (unsent_.empty()) return;
      }
      outgoing_.clear();
      appendNextChunk();
      size_t sent = platform::sendWithoutWaiting(socket_.native_handle(), outgoing_.data(),
                                                 outgoing_.size());
      if (sent == outgoing_.size()) continue;
      outgoing_.erase(0, sent);
      writing_ = true;
      asio::post(socket_.get_executor(), [self = shared_from_this()] { self->writeOutgoing(); });
      return;
    }
  }

  // On the stream's executor, with writing_ set: nothing else touches
  // outgoing_ until the write ends. It goes out a part at a time, and each
  // part the client takes restarts its wait: a slow client is not a stalled
  // one. A part is at most a chunk, since Windows reports a send only once
  // all of it is taken, and one long line may be megabytes.
  void writeOutgoing() {
    watchForStall();
    socket_.async_write_some(
        asio::buffer(outgoing_.data() + written_,
                     std::min(kChunkBytes, outgoing_.size() - written_)),
        [self = shared_from_this()](boost::system::error_code ec, size_t sent) {
          ++self->writeProgress_;
          if (ec) return self->close();
          self->written_ += sent;
          if (self->written_ < self->outgoing_.size()) return self->writeOutgoing();
          self->written_ = 0;
          self->stallTimer_.cancel();
          {
            platform::MutexLock lock(self->sendMu_);
            self->writing_ = false;
            // A chunk's worth of memory is all an idle stream keeps.
            if (self->outgoing_.capacity() > kChunkBytes) std::string().swap(self->outgoing_);
          }
          self->sendWaiting();
        });
  }

  // On the stream's executor, as a write starts: closes the stream unless
  // the write moves on before the timeout. A wait that a newer one replaced
  // may still come due, after the write moved on: the count tells.
  void watchForStall() {
    stallTimer_.expires_after(stallTimeout_);
    stallTimer_.async_wait([self = shared_from_this(), progress = writeProgress_](
                               boost::system::error_code ec) {
      if (!ec && self->writeProgress_ == progress) self->close();
    });
  }

  void closeLater() REQUIRES(sendMu_) {
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->close(); });
  }

  void close() EXCLUDES(sendMu_) {
    {
      platform::MutexLock lock(sendMu_);
      if (closed_) return;
      closed_ = true;
      // Under the lock, so that no other thread sends to a socket number
      // the system may already have given to a new connection.
      boost::system::error_code ignored;
      socket_.close(ignored);
      unsent_.clear();
    }
    // Lets the session go now rather than when its wait comes due.
    stallTimer_.cancel();
    feed_.end();
  }

  tcp::socket socket_;
  // Used on the stream's executor alone, by the writes it runs.
  asio::steady_timer stallTimer_;
  const std::chrono::milliseconds stallTimeout_;
  // The bytes of outgoing_ the pending write has sent.
  size_t written_ = 0;
  // The parts of writes the client has taken, or the writes that failed.
  uint64_t writeProgress_ = 0;
  // Set in start(), before fed_; constant afterwards.
  LineFeed feed_;
  char ignored_[512];

  // Its place in the lock order is written with the activity log's locks.
  platform::Mutex sendMu_;
  // Set while an asynchronous write is under way; set from the start until
  // the headers are out.
  bool writing_ GUARDED_BY(sendMu_) = true;
  bool closed_ GUARDED_BY(sendMu_) = false;
  // Set once feed_ is in place: a wake that comes before finds nothing to do.
  bool fed_ GUARDED_BY(sendMu_) = false;
  // The lines taken from the backlog or the queue that are not yet formed.
  std::deque<LogLine> unsent_ GUARDED_BY(sendMu_);
  // Filled under sendMu_ while writing_ is clear; while it is set, read by
  // the pending write alone.
  std::string outgoing_;
};

}  // namespace

void startStreamSession(tcp::socket socket, const StreamSource& source,
                        std::chrono::milliseconds stallTimeout) {
  std::make_shared<StreamSession>(std::move(socket), stallTimeout)->start(source);
}
