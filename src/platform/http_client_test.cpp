#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace platform {
namespace {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
void closeSocket(Socket s) { closesocket(s); }
struct Winsock {
  Winsock() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~Winsock() { WSACleanup(); }
};
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
void closeSocket(Socket s) { close(s); }
struct Winsock {};
#endif

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A listening socket on 127.0.0.1 with a port the system chose.
Socket listenOnLoopback(uint16_t* port) {
  Socket s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == kNoSocket) return kNoSocket;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(s, 8) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    closeSocket(s);
    return kNoSocket;
  }
  *port = ntohs(address.sin_port);
  return s;
}

struct SeenRequest {
  std::string method, target, contentType, body;
};

// A one-purpose HTTP server on its own thread: it answers every connection
// the same way, and keeps what each request said.
class FakeServer {
 public:
  enum Behaviour { kReply, kNeverAnswer, kCloseAtOnce };

  FakeServer(Behaviour behaviour, unsigned status = 0, std::string body = "")
      : behaviour_(behaviour), status_(status), replyBody_(std::move(body)) {
    listener_ = listenOnLoopback(&port_);
    if (listener_ != kNoSocket) thread_ = std::thread([this] { run(); });
  }
  ~FakeServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (Socket s : held_) closeSocket(s);
    if (listener_ != kNoSocket) closeSocket(listener_);
  }

  bool listening() const { return listener_ != kNoSocket; }
  uint16_t port() const { return port_; }
  std::vector<SeenRequest> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  // Waits for `s` to be readable, giving up when the server is stopped.
  bool readable(Socket s) {
    while (!stop_) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(s, &set);
      timeval wait = {0, 50000};
      int n = select(static_cast<int>(s) + 1, &set, nullptr, nullptr, &wait);
      if (n > 0) return true;
      if (n < 0) return false;
    }
    return false;
  }

  void run() {
    while (readable(listener_)) {
      Socket client = accept(listener_, nullptr, nullptr);
      if (client == kNoSocket) continue;
      if (behaviour_ == kCloseAtOnce) {
        closeSocket(client);
        continue;
      }
      SeenRequest request;
      bool whole = readRequest(client, &request);
      if (whole) {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(request);
      }
      if (behaviour_ == kNeverAnswer || !whole) {
        held_.push_back(client);
        continue;
      }
      std::string reply = "HTTP/1.1 " + std::to_string(status_) +
                          " Whatever\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(replyBody_.size()) + "\r\nConnection: close\r\n\r\n" +
                          replyBody_;
      send(client, reply.data(), static_cast<int>(reply.size()), 0);
      // A close with unread data would reset the connection, and could
      // take the reply with it.
      shutdown(client, 1);
      char sink[256];
      while (readable(client) && recv(client, sink, sizeof sink, 0) > 0) {
      }
      closeSocket(client);
    }
  }

  // The request line, headers and a Content-Length body, however they are
  // split across packets.
  bool readRequest(Socket s, SeenRequest* request) {
    std::string data;
    size_t headerEnd;
    char buffer[4096];
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
      if (!readable(s)) return false;
      int n = recv(s, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      data.append(buffer, n);
    }
    std::string head = data.substr(0, headerEnd + 2);
    size_t lineEnd = head.find("\r\n");
    std::string line = head.substr(0, lineEnd);
    size_t space = line.find(' ');
    request->method = line.substr(0, space);
    request->target = line.substr(space + 1, line.rfind(' ') - space - 1);
    size_t contentLength = 0;
    for (size_t at = lineEnd + 2; at < head.size();) {
      size_t end = head.find("\r\n", at);
      std::string header = head.substr(at, end - at);
      at = end + 2;
      size_t colon = header.find(':');
      if (colon == std::string::npos) continue;
      std::string name = lower(header.substr(0, colon));
      std::string value = header.substr(header.find_first_not_of(' ', colon + 1));
      if (name == "content-type") request->contentType = value;
      if (name == "content-length") contentLength = std::stoul(value);
    }
    request->body = data.substr(headerEnd + 4);
    while (request->body.size() < contentLength) {
      if (!readable(s)) return false;
      int n = recv(s, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      request->body.append(buffer, n);
    }
    return request->body.size() == contentLength;
  }

  Behaviour behaviour_;
  unsigned status_;
  std::string replyBody_;
  Socket listener_ = kNoSocket;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<Socket> held_;
  std::mutex mutex_;
  std::vector<SeenRequest> seen_;
};

// Where the alerts send to: a token in the path, a query after it.
const char kSecretPath[] = "/bot123:SECRET/sendMessage";
const char kQuery[] = "?chat_id=-1001&mode=x%20y";

std::string urlFor(uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + kSecretPath + kQuery;
}

class HttpClientTest : public ::testing::Test {
 protected:
  Winsock winsock_;
};

TEST_F(HttpClientTest, RepliesOfAnyStatusAreReadBackWhole) {
  struct Case {
    unsigned status;
    std::string body;
  };
  const Case cases[] = {
      {200, R"({"ok":true,"result":{"message_id":7,"text":"caf\u00e9 \u2014 up"}})"},
      {401, R"({"ok":false,"error_code":401,"description":"Unauthorized"})"},
      {429, R"({"ok":false,"parameters":{"retry_after":3}})"},
      {502, std::string("<html>Bad Gateway</html>\n") + std::string(70000, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    FakeServer server(FakeServer::kReply, c.status, c.body);
    ASSERT_TRUE(server.listening());
    std::string sent = R"({"chat_id":-1001,"text":"Bot \"alpha\" stopped: exit 3 \u2014 )" +
                       std::to_string(c.status) + "\"}";
    HttpAnswer answer =
        postJson(urlFor(server.port()), sent, milliseconds(5000), milliseconds(10000));
    ASSERT_EQ(answer.kind, HttpAnswer::kAnswered) << answer.error;
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
    std::vector<SeenRequest> seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, std::string(kSecretPath) + kQuery);
    EXPECT_EQ(seen[0].contentType, "application/json");
    EXPECT_EQ(seen[0].body, sent);
  }
}

TEST_F(HttpClientTest, NoReplyIsToldWithoutTheUrl) {
  // A port that was free a moment ago, with nobody on it now.
  uint16_t freePort = 0;
  Socket probe = listenOnLoopback(&freePort);
  ASSERT_NE(probe, kNoSocket);
  closeSocket(probe);

  struct Case {
    const char* name;
    FakeServer::Behaviour behaviour;  // unused when nobody listens
    bool nobodyListens;
    milliseconds atLeast;
  };
  const Case cases[] = {
      {"never answers", FakeServer::kNeverAnswer, false, milliseconds(1000)},
      {"closes at once", FakeServer::kCloseAtOnce, false, milliseconds(0)},
      {"nobody listens", FakeServer::kReply, true, milliseconds(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server(c.behaviour, 200, "{}");
    ASSERT_TRUE(server.listening());
    uint16_t port = c.nobodyListens ? freePort : server.port();
    std::string url = urlFor(port);
    Clock::time_point start = Clock::now();
    HttpAnswer answer = postJson(url, "{}", milliseconds(1500), milliseconds(1500));
    auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    EXPECT_EQ(answer.kind, HttpAnswer::kNoAnswer) << answer.status << " " << answer.body;
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, milliseconds(10000));
    EXPECT_FALSE(answer.error.empty());
    for (const std::string& piece : {url, "127.0.0.1:" + std::to_string(port),
                                    std::string("bot123:SECRET"), std::string("SECRET"),
                                    std::string("chat_id")}) {
      EXPECT_EQ(answer.error.find(piece), std::string::npos) << answer.error << " holds " << piece;
    }
  }
}

}  // namespace
}  // namespace platform
