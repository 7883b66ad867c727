#include "core/stream_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/test_helpers.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

LogLine line(std::string text) {
  return std::make_shared<const FormedLine>(FormedLine{std::move(text), 0});
}

TEST(StreamSessionTest, EventsCarryOneLineEachWithoutARawCarriageReturn) {
  struct Case {
    std::string text;
    std::string data;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"10%\r20%\r100%", "10%\xE2\x90\x8D" "20%\xE2\x90\x8D" "100%"},
      {"\r", "\xE2\x90\x8D"},
      {"bad \xFF\r byte", "bad \xEF\xBF\xBD\xE2\x90\x8D byte"},
  };
  for (const Case& c : cases) {
    std::string out;
    appendEvents(&out, {std::make_shared<const FormedLine>(FormedLine{c.text, 0})});
    EXPECT_EQ(out, "data: " + c.data + "\n\n") << c.text;
    EXPECT_EQ(out.find('\r'), std::string::npos);
  }
}

}  // namespace

// Stream sessions over real loopback connections, run on a thread of their
// own as the server runs them, each fed by a queue that the test fills. Both
// ends keep small buffers, so that a client that does not read soon leaves a
// write waiting.
class StreamSessionOverSocketTest : public ::testing::Test {
 protected:
  static constexpr int kSocketBuffer = 16 * 1024;

  struct Feed {
    std::shared_ptr<SubscriberQueue> queue() {
      std::lock_guard<std::mutex> lock(mu);
      return opened;
    }
    std::mutex mu;
    std::shared_ptr<SubscriberQueue> opened;  // once the session opens it
    std::atomic<bool> ended{false};
  };

  struct Stream {
    tcp::socket client;
    std::shared_ptr<Feed> feed;
  };

  StreamSessionOverSocketTest() : thread_([this] { io_.run(); }) {}

  ~StreamSessionOverSocketTest() override {
    io_.stop();
    thread_.join();
  }

  Stream open(std::chrono::milliseconds stallTimeout) {
    Stream stream{tcp::socket(io_), std::make_shared<Feed>()};
    stream.client.open(tcp::v4());
    stream.client.set_option(asio::socket_base::receive_buffer_size(kSocketBuffer));
    stream.client.connect(acceptor_.local_endpoint());
    tcp::socket server = acceptor_.accept();
    server.set_option(asio::socket_base::send_buffer_size(kSocketBuffer));
    asio::post(io_, [server = std::move(server), feed = stream.feed, stallTimeout]() mutable {
      StreamSource source = [feed](std::function<void()> wake) {
        LineFeed lines;
        lines.queue = std::make_shared<SubscriberQueue>(std::move(wake));
        lines.end = [feed] { feed->ended = true; };
        std::lock_guard<std::mutex> lock(feed->mu);
        feed->opened = lines.queue;
        return lines;
      };
      startStreamSession(std::move(server), source, stallTimeout);
    });
    EXPECT_TRUE(waitFor([&] { return stream.feed->queue() != nullptr; }));
    return stream;
  }

  // Reads until what came holds `text`, at most `piece` bytes at a time and
  // pausing `pause` after each: the client's own pace. False when the
  // connection ends first.
  static bool readUntil(tcp::socket& client, const std::string& text, size_t piece = 64 * 1024,
                        std::chrono::milliseconds pause = 0ms) {
    std::string received;
    std::vector<char> buffer(piece);
    while (received.find(text) == std::string::npos) {
      boost::system::error_code ec;
      size_t size = client.read_some(asio::buffer(buffer), ec);
      if (ec) return false;
      received.append(buffer.data(), size);
      if (pause > 0ms) std::this_thread::sleep_for(pause);
    }
    return true;
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  tcp::acceptor acceptor_{io_, {asio::ip::address_v4::loopback(), 0}};
  std::thread thread_;
};

TEST_F(StreamSessionOverSocketTest, AClientThatTakesNothingIsClosedAndAnIdleOneIsNot) {
  constexpr auto kTimeout = 300ms;
  Stream idle = open(kTimeout);
  ASSERT_TRUE(readUntil(idle.client, "\r\n\r\n"));  // the headers; nothing else to send

  // Far fewer lines than fill its queue, and more bytes than the connection
  // holds.
  Stream stalled = open(kTimeout);
  stalled.feed->queue()->offer(std::vector<LogLine>(10, line(std::string(128 * 1024, 'x'))));
  EXPECT_TRUE(waitFor([&] { return stalled.feed->ended.load(); }));
  EXPECT_FALSE(stalled.feed->queue()->overflowed());

  // The idle stream has had nothing to send for longer than the timeout the
  // other one waited, and still streams.
  EXPECT_FALSE(idle.feed->ended);
  idle.feed->queue()->offer({line("still here")});
  EXPECT_TRUE(readUntil(idle.client, "data: still here\n\n"));
  EXPECT_FALSE(idle.feed->ended);
}

TEST_F(StreamSessionOverSocketTest, AClientThatReadsSlowlyButSteadilyStaysOpen) {
  constexpr auto kTimeout = 1s;
  Stream slow = open(kTimeout);
  // One event, one write, that takes this client seconds to read.
  slow.feed->queue()->offer({line(std::string(384 * 1024, 'x') + "<end>")});
  EXPECT_TRUE(readUntil(slow.client, "<end>", 4 * 1024, 20ms));
  EXPECT_FALSE(slow.feed->ended);
}
