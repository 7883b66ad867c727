// The HTTP side of an event stream: the reply's headers, then each line of a
// feed as one server-sent event ("data: <line>\n\n"), for as long as the
// client stays. The reply has no length, so its body goes out in chunks.
#ifndef KESTREL_CORE_STREAM_SESSION_H_
#define KESTREL_CORE_STREAM_SESSION_H_

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "core/activity_log.h"
#include "core/http_server.h"

// The headers of a stream's reply, as sent, ending with the blank line.
extern const char kStreamHeaders[];

// How long a write may wait for the client to take any byte of it before the
// stream is closed, as one whose queue overflowed is: its page reconnects and
// gets the backlog. A client that stopped reading while the bots print little
// would never overflow its queue, and would keep its connection and its lines
// for ever. A page in a background tab, or at the end of a slow link, still
// reads within this long; one that does not has stopped.
constexpr std::chrono::milliseconds kStallTimeout = std::chrono::seconds(30);

// Takes over the connection and streams `source` on its executor, which it
// never blocks; a new line is sent from the thread that adds it when the
// socket takes it at once. The feed ends when the client closes the
// connection, a write to it fails, or a write waits `stallTimeout` for it to
// take a byte. A stream with nothing to send waits for ever.
void startStreamSession(boost::asio::ip::tcp::socket socket, const StreamSource& source,
                        std::chrono::milliseconds stallTimeout = kStallTimeout);

// The lines as events, "data: <line>\n\n" each, with any bytes that are not
// valid UTF-8 replaced by U+FFFD and each carriage return by U+240D ("␍"),
// which a client would take for the end of a line.
void appendEvents(std::string* out, const std::vector<LogLine>& lines);

#endif  // KESTREL_CORE_STREAM_SESSION_H_
