#include "core/http_server.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "core/routes.h"
#include "core/stream_session.h"
#include "platform/system.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Every value of one header, in the order sent.
std::vector<std::string_view> headerValues(const http::request<http::string_body>& request,
                                           beast::string_view name) {
  std::vector<std::string_view> values;
  auto [first, last] = request.equal_range(name);
  for (auto it = first; it != last; ++it) {
    values.emplace_back(it->value().data(), it->value().size());
  }
  return values;
}

// How Beast's reading of a request ended, in the server's own terms.
ReadOutcome outcomeOf(beast::error_code ec) {
  if (!ec) return ReadOutcome::kRequest;
  if (ec == http::error::end_of_stream) return ReadOutcome::kEndOfStream;
  if (ec == http::error::body_limit) return ReadOutcome::kBodyTooLarge;
  if (ec == http::error::header_limit) return ReadOutcome::kHeaderTooLarge;
  if (ec.category() == http::make_error_code(http::error::bad_target).category()) {
    return ReadOutcome::kMalformed;
  }
  return ReadOutcome::kBroken;
}

}  // namespace

// One connection, from its first request until it closes or is taken over by
// a stream. Kept alive by its pending operations.
class HttpServer::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, HttpServer& server)
      : stream_(std::move(socket)), server_(server) {}

  void start() { doRead(); }

 private:
  void doRead() {
    parser_.emplace();
    parser_->body_limit(HttpServer::kBodyLimit);
    parser_->header_limit(HttpServer::kHeaderLimit);
    // A client that opens a connection and sends part of a request would
    // otherwise hold it, and its memory, for ever.
    stream_.expires_after(HttpServer::kRequestTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       self->onRead(ec);
                     });
  }

  void onRead(beast::error_code ec) {
    // Replies and streams take as long as they take.
    stream_.expires_never();
    ReadOutcome outcome = outcomeOf(ec);
    std::optional<http::request<http::string_body>> message;
    GateInput gate;
    if (outcome == ReadOutcome::kRequest) {
      message.emplace(parser_->release());
      gate = {message->target().substr(0, message->target().find('?')),
              headerValues(*message, "Host"), headerValues(*message, "Origin"),
              headerValues(*message, "Sec-Fetch-Site")};
    }
    RequestDecision decision = decideRequest(outcome, gate, server_.port_, server_.routePaths_);
    keepAlive_ = decision.keepAlive && message && message->keep_alive();
    // A HEAD request is answered as a GET would be, without the body.
    headOnly_ = message && message->method() == http::verb::head;
    switch (decision.action) {
      case RequestDecision::Action::kClose:
        return close();
      case RequestDecision::Action::kReply:
        return writeReply(std::move(decision.reply));
      case RequestDecision::Action::kRoute:
        break;
    }
    const Route& route = server_.routes_[decision.route];
    if (route.stream) {
      if (headOnly_) return writeStreamHead();
      return server_.startStream(stream_.release_socket(), route.stream);
    }
    Request request{headOnly_ ? std::string("GET") : std::string(message->method_string()),
                    std::string(message->target()), std::move(message->body())};
    if (!route.mayBlock) return writeReply(route.handler(request));

    // A slow handler (a start of both bots waits two seconds) runs beside
    // the request thread; its reply is written back on it.
    try {
      std::thread([self = shared_from_this(), handler = route.handler,
                   request = std::move(request)] {
        Reply reply = handler(request);
        asio::post(self->stream_.get_executor(),
                   [self, reply = std::move(reply)]() mutable {
                     self->writeReply(std::move(reply));
                   });
      }).detach();
    } catch (const std::system_error&) {
      // Out of threads: refuse this request rather than end the launcher.
      keepAlive_ = false;
      writeReply({503, Reply::kPlainText, "Server busy\n"});
    }
  }

  template <typename Body>
  void setHeaders(http::response<Body>& response, const Reply& reply) {
    if (!reply.contentType.empty()) {
      response.set(http::field::content_type, reply.contentType);
    }
    for (const auto& [name, value] : reply.headers) response.set(name, value);
    response.keep_alive(keepAlive_);
  }

  void writeReply(Reply reply) {
    if (reply.file) return writeFileReply(std::move(reply));
    auto response = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(reply.status), 11);
    setHeaders(*response, reply);
    response->body() = std::move(reply.body);
    response->prepare_payload();
    auto done = [self = shared_from_this(), response](beast::error_code ec, size_t) {
      if (ec) return self->close();
      self->replied();
    };
    if (!headOnly_) return http::async_write(stream_, *response, std::move(done));
    // The headers of the reply, Content-Length included, and no body.
    auto serializer = std::make_shared<http::response_serializer<http::string_body>>(*response);
    http::async_write_header(stream_, *serializer,
                             [serializer, done = std::move(done)](beast::error_code ec,
                                                                  size_t n) { done(ec, n); });
  }

  // A file's body goes out a piece at a time as it is read, so that a file
  // larger than memory is never held whole. The pieces are read here, on the
  // request thread: a local file answers at once.
  void writeFileReply(Reply reply) {
    auto response = std::make_shared<http::response<http::empty_body>>(
        static_cast<http::status>(reply.status), 11);
    setHeaders(*response, reply);
    response->content_length(reply.file->size());
    auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*response);
    http::async_write_header(
        stream_, *serializer,
        [self = shared_from_this(), response, serializer, file = reply.file](beast::error_code ec,
                                                                             size_t) {
          if (ec) return self->close();
          if (self->headOnly_) return self->replied();
          self->sendFile(file, std::make_shared<std::vector<char>>(64 * 1024), 0);
        });
  }

  void sendFile(const std::shared_ptr<platform::FileReader>& file,
                const std::shared_ptr<std::vector<char>>& buffer, uint64_t sent) {
    size_t n = file->read(buffer->data(), buffer->size());
    if (n == 0) {
      // A file that could not be read to the length promised ends the
      // connection, so that the client sees the reply is short.
      return sent == file->size() ? replied() : close();
    }
    asio::async_write(stream_, asio::buffer(buffer->data(), n),
                      [self = shared_from_this(), file, buffer, sent](beast::error_code ec,
                                                                      size_t written) {
                        if (ec) return self->close();
                        self->sendFile(file, buffer, sent + written);
                      });
  }

  // The reply is out: the next request, or the end of the connection.
  void replied() {
    if (!keepAlive_) return close();
    doRead();
  }

  // A stream's reply has no end: a HEAD of it gets the stream's headers,
  // and the connection ends there.
  void writeStreamHead() {
    asio::async_write(stream_, asio::buffer(kStreamHeaders, std::strlen(kStreamHeaders)),
                      [self = shared_from_this()](beast::error_code, size_t) {
                        self->close();
                      });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool keepAlive_ = false;
  bool headOnly_ = false;
  HttpServer& server_;
};

class HttpServer::Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(asio::io_context& io, HttpServer& server)
      : io_(io), acceptor_(io), retryTimer_(io), server_(server) {}

  bool open(const tcp::endpoint& endpoint, beast::error_code* ec) {
    acceptor_.open(endpoint.protocol(), *ec);
    if (*ec) return false;
    platform::allowQuickRebind(static_cast<std::uintptr_t>(acceptor_.native_handle()));
    if (endpoint.address().is_v6()) acceptor_.set_option(asio::ip::v6_only(true), *ec);
    if (!*ec) acceptor_.bind(endpoint, *ec);
    if (!*ec) acceptor_.listen(asio::socket_base::max_listen_connections, *ec);
    return !*ec;
  }

  void accept() {
    acceptor_.async_accept(io_, [self = shared_from_this()](beast::error_code ec,
                                                            tcp::socket socket) {
      if (ec == asio::error::operation_aborted) return;
      if (ec) {
        // Out of descriptors, most likely: try again shortly rather than
        // spinning on the same error.
        self->retryTimer_.expires_after(std::chrono::milliseconds(100));
        self->retryTimer_.async_wait([self](beast::error_code) { self->accept(); });
        return;
      }
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      std::make_shared<Session>(std::move(socket), self->server_)->start();
      self->accept();
    });
  }

 private:
  asio::io_context& io_;
  tcp::acceptor acceptor_;
  asio::steady_timer retryTimer_;
  HttpServer& server_;
};

namespace {

std::vector<std::string> pathsOf(const std::vector<Route>& routes) {
  std::vector<std::string> paths;
  for (const Route& route : routes) paths.push_back(route.path);
  return paths;
}

}  // namespace

HttpServer::HttpServer(asio::io_context& io, std::vector<Route> routes)
    : io_(io), routes_(std::move(routes)), routePaths_(pathsOf(routes_)) {}

HttpServer::~HttpServer() {
  if (!streamThread_.joinable()) return;
  streamIo_.stop();
  streamThread_.join();
}

bool HttpServer::listen(unsigned short port, std::string* error) {
  port_ = port;
  auto v4 = std::make_shared<Listener>(io_, *this);
  beast::error_code ec;
  if (!v4->open({asio::ip::address_v4::loopback(), port}, &ec)) {
    *error = "listen tcp 127.0.0.1:" + std::to_string(port) + ": " + ec.message();
    return false;
  }
  listeners_.push_back(v4);
  // "localhost" may resolve to ::1 first. A system without IPv6 is fine, but
  // another program holding [::1]:port would take our dashboard's requests.
  auto v6 = std::make_shared<Listener>(io_, *this);
  if (v6->open({asio::ip::address_v6::loopback(), port}, &ec)) {
    listeners_.push_back(v6);
  } else if (ec == asio::error::address_in_use) {
    *error = "listen tcp [::1]:" + std::to_string(port) + ": " + ec.message();
    return false;
  }
  for (auto& listener : listeners_) listener->accept();
  return true;
}

void HttpServer::serve() {
  streamThread_ = std::thread([this] {
    auto work = asio::make_work_guard(streamIo_);
    try {
      streamIo_.run();
    } catch (...) {
      streamFailure_ = std::current_exception();
      io_.stop();
    }
  });
  io_.run();
  streamIo_.stop();
  streamThread_.join();
  if (streamFailure_) std::rethrow_exception(streamFailure_);
  throw std::runtime_error("the server stopped");
}

void HttpServer::startStream(tcp::socket socket, const StreamSource& source) {
  beast::error_code ec;
  const tcp protocol = socket.local_endpoint(ec).protocol();
  if (ec) return startStreamSession(std::move(socket), source);
  auto handle = socket.release(ec);
  if (ec) return startStreamSession(std::move(socket), source);
  tcp::socket moved(streamIo_);
  moved.assign(protocol, handle, ec);
  // Out of system resources: drop the connection; a dashboard reconnects.
  if (ec) return platform::closeSocket(static_cast<std::uintptr_t>(handle));
  asio::post(streamIo_, [source, moved = std::move(moved)]() mutable {
    startStreamSession(std::move(moved), source);
  });
}
