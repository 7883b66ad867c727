// The launcher's HTTP/1.1 server: asynchronous, so an open event stream never
// holds up another request.
//
// Requests are read and answered on the request thread, the one that calls
// serve(). Every request passes the request gate first. Reply handlers run on
// the request thread unless their route may block, in which case they run on
// a thread of their own and the reply is written when they return. A stream
// handler takes the connection over for as long as it likes, on the stream
// thread, so that writing one line to a thousand dashboards never delays an
// answer.
//
// There are no time limits on reading requests or writing replies: event
// streams stay open for hours.
#ifndef KESTREL_CORE_HTTP_SERVER_H_
#define KESTREL_CORE_HTTP_SERVER_H_

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/http_types.h"

using StreamHandler = std::function<void(boost::asio::ip::tcp::socket)>;

struct Route {
  std::string path;
  Handler handler{};       // answers the request, or
  StreamHandler stream{};  // takes the connection over
  bool mayBlock = false;
};

class HttpServer {
 public:
  static constexpr size_t kBodyLimit = 1024 * 1024;
  // Browsers send every cookie of "localhost", whatever the port, so other
  // local tools' cookies can make a dashboard's headers large.
  static constexpr size_t kHeaderLimit = 64 * 1024;

  explicit HttpServer(boost::asio::io_context& io);
  ~HttpServer();

  void addRoute(Route route);

  // Listens on the loopback addresses (127.0.0.1, and ::1 where the system
  // has it) and starts accepting. Returns false and describes the failure in
  // *error when the port cannot be bound.
  bool listen(unsigned short port, std::string* error);

  // Serves until the network fails, which it reports by throwing.
  void serve();

  // The routes in the order they were added; read by sessions.
  const std::vector<Route>& routes() const { return routes_; }
  const std::vector<std::string>& routePaths() const { return routePaths_; }

  // Moves the connection to the stream thread and gives it to `handler`
  // there. Where the system cannot move a socket between threads' contexts
  // (Windows before 8.1, wine), the stream stays on the request thread.
  void startStream(boost::asio::ip::tcp::socket socket, const StreamHandler& handler);

 private:
  class Listener;

  boost::asio::io_context& io_;
  boost::asio::io_context streamIo_{1};
  std::thread streamThread_;
  std::exception_ptr streamFailure_;  // set by the stream thread before it stops io_
  std::vector<Route> routes_;
  std::vector<std::string> routePaths_;
  std::vector<std::shared_ptr<Listener>> listeners_;
};

#endif  // KESTREL_CORE_HTTP_SERVER_H_
