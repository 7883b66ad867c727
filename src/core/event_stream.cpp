#include "core/event_stream.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <memory>
#include <mutex>

#include "core/thread_annotations.h"
#include "core/utf8.h"
#include "platform/system.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

void appendEvents(std::string* out, const std::vector<LogLine>& lines) {
  for (const LogLine& line : lines) {
    out->append("data: ");
    appendValidUtf8(out, *line);
    out->append("\n\n");
  }
}

namespace {

// The reply has no length, so its body goes out in chunks: each write is one
// chunk, sent at once.
constexpr char kHeaders[] =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/event-stream\r\n"
    "Cache-Control: no-cache\r\n"
    "Connection: keep-alive\r\n"
    "Transfer-Encoding: chunked\r\n"
    "\r\n";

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
class LogStream : public std::enable_shared_from_this<LogStream> {
 public:
  explicit LogStream(tcp::socket socket) : socket_(std::move(socket)) {}

  void start() {
    // Windows has no per-call flag for a send that must not wait; the
    // socket's own mode serves every platform.
    boost::system::error_code ignored;
    socket_.non_blocking(true, ignored);
    std::weak_ptr<LogStream> weak = shared_from_this();
    // No line is sent before the headers and the backlog: writing_ stays
    // set until their write ends, so queue_ is in place before it is used.
    std::vector<LogLine> backlog;
    queue_ = activityLog().subscribe(
        [weak] {
          if (auto self = weak.lock()) self->sendWaiting();
        },
        &backlog);
    std::string events;
    appendEvents(&events, backlog);
    outgoing_ = kHeaders;
    appendChunk(&outgoing_, events);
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

  // Everything that waits goes out in one chunk, so a busy bot costs one
  // system call per batch rather than per line. Runs on any thread.
  void sendWaiting() {
    std::lock_guard<std::mutex> lock(sendMu_);
    if (writing_ || closed_) return;
    std::vector<LogLine> lines = queue_->takeAll();
    if (lines.empty()) return;
    std::string events;
    appendEvents(&events, lines);
    outgoing_.clear();
    appendChunk(&outgoing_, events);
    size_t sent = platform::sendWithoutWaiting(socket_.native_handle(), outgoing_.data(),
                                               outgoing_.size());
    if (sent == outgoing_.size()) return;
    outgoing_.erase(0, sent);
    writing_ = true;
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->writeOutgoing(); });
  }

  // On the stream's executor, with writing_ set: nothing else touches
  // outgoing_ until the write ends.
  void writeOutgoing() {
    asio::async_write(socket_, asio::buffer(outgoing_),
                      [self = shared_from_this()](boost::system::error_code ec, size_t) {
                        if (ec) return self->close();
                        {
                          std::lock_guard<std::mutex> lock(self->sendMu_);
                          self->writing_ = false;
                        }
                        self->sendWaiting();
                      });
  }

  void close() {
    {
      std::lock_guard<std::mutex> lock(sendMu_);
      if (closed_) return;
      closed_ = true;
      // Under the lock, so that no other thread sends to a socket number
      // the system may already have given to a new connection.
      boost::system::error_code ignored;
      socket_.close(ignored);
    }
    activityLog().unsubscribe(queue_);
  }

  tcp::socket socket_;
  std::shared_ptr<SubscriberQueue> queue_;
  char ignored_[512];

  // Its place in the lock order is written with the activity log's locks.
  std::mutex sendMu_;
  // Set while an asynchronous write is under way; set from the start until
  // the headers are out.
  bool writing_ GUARDED_BY(sendMu_) = true;
  bool closed_ GUARDED_BY(sendMu_) = false;
  // Filled under sendMu_ while writing_ is clear; while it is set, read by
  // the pending write alone.
  std::string outgoing_;
};

}  // namespace

void apiLogs(tcp::socket socket) {
  std::make_shared<LogStream>(std::move(socket))->start();
}
