#include "core/event_stream.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <memory>

#include "core/utf8.h"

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

class LogStream : public std::enable_shared_from_this<LogStream> {
 public:
  explicit LogStream(tcp::socket socket) : socket_(std::move(socket)) {}

  void start() {
    std::vector<LogLine> backlog = activityLog().backlog();
    std::weak_ptr<LogStream> weak = shared_from_this();
    auto executor = socket_.get_executor();
    queue_ = activityLog().subscribe([weak, executor] {
      asio::post(executor, [weak] {
        if (auto self = weak.lock()) self->writeWaiting();
      });
    });
    std::string events;
    appendEvents(&events, backlog);
    outgoing_ = kHeaders;
    appendChunk(&outgoing_, events);
    write();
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

  // Everything that waits goes out in one write, so a busy bot costs one
  // system call per batch rather than per line.
  void writeWaiting() {
    if (writing_ || closed_) return;
    std::vector<LogLine> lines = queue_->takeAll();
    if (lines.empty()) return;
    std::string events;
    appendEvents(&events, lines);
    outgoing_.clear();
    appendChunk(&outgoing_, events);
    write();
  }

  void write() {
    writing_ = true;
    asio::async_write(socket_, asio::buffer(outgoing_),
                      [self = shared_from_this()](boost::system::error_code ec, size_t) {
                        self->writing_ = false;
                        if (ec) return self->close();
                        self->writeWaiting();
                      });
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    activityLog().unsubscribe(queue_);
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

  tcp::socket socket_;
  std::shared_ptr<SubscriberQueue> queue_;
  std::string outgoing_;
  char ignored_[512];
  bool writing_ = false;
  bool closed_ = false;
};

}  // namespace

void apiLogs(tcp::socket socket) {
  std::make_shared<LogStream>(std::move(socket))->start();
}
