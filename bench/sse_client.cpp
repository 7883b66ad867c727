// Event-stream clients for the benchmarks, in C++ so that the client is never
// the bottleneck being measured.
//
//   sse_client drain N SECONDS MARK   N streams reading everything; prints,
//                                     per stream, how many events held MARK
//   sse_client stall SECONDS          one stream that never reads
//   sse_client latency SECONDS        one stream; events "T=<ns>" hold the
//                                     bot's CLOCK_REALTIME when printed;
//                                     prints count p50 p99 max in ms
//   sse_client pipe-latency           the same for lines read from stdin
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Wall-clock time, because the stamp it is compared with was taken by another process from
// CLOCK_REALTIME. If that clock is stepped during a run, the measured latencies shift with it.
long long nowNs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// Deadlines use this clock, since stepping the wall clock does not move it and so cannot shorten
// or prolong a run.
double monotonicSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

int openStream() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(8080);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const char request[] = "GET /api/logs HTTP/1.1\r\nHost: localhost:8080\r\n\r\n";
  // The - 1 leaves out the literal's terminating NUL, which is not part of the request.
  if (write(fd, request, sizeof request - 1) < 0) std::exit(1);
  return fd;
}

// Splits received bytes into lines; chunk-size lines and blank lines are
// passed on too and ignored by the callers.
struct LineReader {
  // Holds the unfinished line between calls: feeding "ab\ncd" passes on "ab" and keeps "cd", and a
  // following "e\n" then passes on "cde".
  std::string pending;
  template <typename F>
  void feed(const char* data, size_t n, F&& onLine) {
    pending.append(data, n);
    size_t start = 0;
    for (;;) {
      size_t end = pending.find('\n', start);
      if (end == std::string::npos) break;
      // The view points into pending, so it is valid only during the call; a callback that wants
      // to keep the text must copy it.
      onLine(std::string_view(pending).substr(start, end - start));
      start = end + 1;
    }
    // Erasing once after the loop moves the remaining bytes once per feed instead of once per
    // line.
    pending.erase(0, start);
  }
};

void printLatencies(std::vector<double> ms) {
  if (ms.empty()) {
    std::printf("0 0 0 0\n");
    return;
  }
  std::sort(ms.begin(), ms.end());
  // Takes the sample at index q * size, rounded down: with 200 samples, at(0.99) is ms[198]. The
  // min keeps the index inside the vector.
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))]; };
  std::printf("%zu %.4f %.4f %.4f\n", ms.size(), at(0.5), at(0.99), ms.back());
}

void latencyFromLine(std::string_view line, std::vector<double>* ms) {
  size_t at = line.find("T=");
  if (at == std::string_view::npos) return;
  // The copy gives atoll the terminated string it needs; it stops at the first character that is
  // not a digit, so text after the number does no harm.
  long long sent = std::atoll(std::string(line.substr(at + 2)).c_str());
  ms->push_back((nowNs() - sent) / 1e6);
}

int drain(int n, double seconds, const char* mark) {
  int epoll = epoll_create1(0);
  std::vector<int> fds(static_cast<size_t>(n));
  std::vector<long> counts(static_cast<size_t>(n), 0);
  std::vector<LineReader> readers(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    fds[i] = openStream();
    epoll_event event{};
    event.events = EPOLLIN;
    // The index, not the descriptor, is stored, because it leads to the stream's entry in fds,
    // readers and counts alike.
    event.data.u32 = static_cast<uint32_t>(i);
    epoll_ctl(epoll, EPOLL_CTL_ADD, fds[i], &event);
  }
  std::printf("connected\n");
  // Stdout is fully buffered when it is a pipe, so without the flush a waiting caller would not
  // see this line until exit.
  std::fflush(stdout);
  double end = monotonicSeconds() + seconds;
  std::vector<epoll_event> events(256);
  char buffer[65536];
  while (monotonicSeconds() < end) {
    // The 100 ms limit lets the loop check its deadline even when no stream sends anything.
    int ready = epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 100);
    for (int k = 0; k < ready; ++k) {
      uint32_t i = events[k].data.u32;
      // One read per event is enough: epoll is level-triggered here, so bytes left over are
      // reported again by the next wait.
      ssize_t got = read(fds[i], buffer, sizeof buffer);
      if (got <= 0) continue;
      readers[i].feed(buffer, static_cast<size_t>(got), [&](std::string_view line) {
        // A line counts once, however often it holds the mark.
        if (line.find(mark) != std::string_view::npos) ++counts[i];
      });
    }
  }
  // Only the extremes are printed: counts of 5, 7 and 6 give "5 7".
  long low = *std::min_element(counts.begin(), counts.end());
  long high = *std::max_element(counts.begin(), counts.end());
  std::printf("%ld %ld\n", low, high);
  return 0;
}

int latency(double seconds) {
  int fd = openStream();
  std::printf("connected\n");
  std::fflush(stdout);
  std::vector<double> ms;
  LineReader reader;
  char buffer[65536];
  double end = monotonicSeconds() + seconds;
  // Reads give up after 100 ms, so a silent stream cannot hold the loop past its end time.
  timeval timeout{0, 100000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  bool done = false;
  while (!done && monotonicSeconds() < end) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) continue;
    reader.feed(buffer, static_cast<size_t>(got), [&](std::string_view line) {
      // This stops the outer loop only; complete lines after it in the same read are still
      // measured.
      if (line.find("END") != std::string_view::npos) done = true;
      latencyFromLine(line, &ms);
    });
  }
  printLatencies(ms);
  return 0;
}

int pipeLatency() {
  std::vector<double> ms;
  LineReader reader;
  char buffer[65536];
  ssize_t got;
  // Ends at end of input or on an error; a last line without a line feed stays in the reader and
  // is not measured.
  while ((got = read(0, buffer, sizeof buffer)) > 0) {
    reader.feed(buffer, static_cast<size_t>(got),
                [&](std::string_view line) { latencyFromLine(line, &ms); });
  }
  printLatencies(ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "drain" && argc == 5) return drain(std::atoi(argv[2]), std::atof(argv[3]), argv[4]);
  if (mode == "stall" && argc == 3) {
    // The descriptor is left open until the process exits, so the connection stays up while
    // nothing reads from it.
    openStream();
    std::printf("connected\n");
    std::fflush(stdout);
    usleep(static_cast<useconds_t>(std::atof(argv[2]) * 1e6));
    return 0;
  }
  if (mode == "latency" && argc == 3) return latency(std::atof(argv[2]));
  if (mode == "pipe-latency") return pipeLatency();
  std::fprintf(stderr, "usage: see the comment at the top of sse_client.cpp\n");
  return 2;
}
