// The launcher's HTTP/1.1 server: asynchronous, so an open event stream never
// holds up another request.
//
// Requests are read and answered on the request thread, the one that calls
// serve(). Every request passes the request gate first. Reply handlers run on
// the request thread unless their route may block, in which case they run on
// a thread of their own and the reply is written when they return. A stream
// route hands the server a feed of lines, and the server sends them as
// server-sent events, on the stream thread, so that writing one line to a
// thousand dashboards never delays an answer.
//
// A request must arrive whole within kRequestTimeout of the connection, or
// of the reply before it on the same connection; otherwise the connection is
// closed. There are no time limits on writing replies: event streams stay
// open for hours, unless their client stops taking what is sent to it
// (kStallTimeout, core/stream_session.h).
#ifndef KESTREL_CORE_HTTP_SERVER_H_
#define KESTREL_CORE_HTTP_SERVER_H_

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/activity_log.h"
#include "core/http_types.h"

// What a stream route gives a new client: the lines it gets first, and the
// queue that feeds it afterwards. The server calls `end` once, when the
// client has gone.
struct LineFeed {
  std::vector<LogLine> backlog;
  std::shared_ptr<SubscriberQueue> queue;
  std::function<void()> end;
};

// Opens a feed whose queue calls `wake` when lines wait in it.
using StreamSource = std::function<LineFeed(std::function<void()> wake)>;

struct Route {
  std::string path;
  Handler handler{};      // answers the request, or
  StreamSource stream{};  // feeds an event stream
  bool mayBlock = false;
};

class HttpServer {
 public:
  static constexpr size_t kBodyLimit = 1024 * 1024;
  // Browsers send every cookie of "localhost", whatever the port, so other
  // local tools' cookies can make a dashboard's headers large.
  static constexpr size_t kHeaderLimit = 64 * 1024;
  static constexpr std::chrono::seconds kRequestTimeout{10};

  // `routes` are matched as matchRoute says, in this order.
  HttpServer(boost::asio::io_context& io, std::vector<Route> routes);
  ~HttpServer();

  // Listens on the loopback addresses (127.0.0.1, and ::1 where the system
  // has it) and starts accepting; the request gate then takes only this port
  // in a request's Host. Returns false and describes the failure in *error
  // when the port cannot be bound. Called once, before serve().
  bool listen(unsigned short port, std::string* error);

  // Serves until the network fails, which it reports by throwing.
  void serve();

 private:
  class Listener;
  class Session;

  // Moves the connection to the stream thread and streams `source` on it.
  // Where the system cannot move a socket between threads' contexts
  // (Windows before 8.1, wine), the stream stays on the request thread.
  void startStream(boost::asio::ip::tcp::socket socket, const StreamSource& source);

  boost::asio::io_context& io_;
  boost::asio::io_context streamIo_{1};
  std::thread streamThread_;
  std::exception_ptr streamFailure_;  // set by the stream thread before it stops io_
  const std::vector<Route> routes_;
  const std::vector<std::string> routePaths_;
  std::vector<std::shared_ptr<Listener>> listeners_;
  unsigned short port_ = 0;  // set by listen(), before any request is read
};

#endif  // KESTREL_CORE_HTTP_SERVER_H_
