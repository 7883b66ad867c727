// The live log stream of /api/logs: the activity log as server-sent events.
// A client first receives the buffered lines, then every new line as it is
// added, one event per line, until it goes away.
#ifndef KESTREL_CORE_EVENT_STREAM_H_
#define KESTREL_CORE_EVENT_STREAM_H_

#include <boost/asio/ip/tcp.hpp>
#include <string>
#include <vector>

#include "core/activity_log.h"

// Takes over a connection whose request was for the stream. The stream owns
// one subscriber queue of the activity log and removes it when the client
// closes the connection or a write to it fails. It runs on the connection's
// executor and never blocks it; a new line is sent from the thread that adds
// it when the socket takes it at once.
void apiLogs(boost::asio::ip::tcp::socket socket);

// The lines as events, "data: <line>\n\n" each, with any bytes that are not
// valid UTF-8 replaced by U+FFFD.
void appendEvents(std::string* out, const std::vector<LogLine>& lines);

#endif  // KESTREL_CORE_EVENT_STREAM_H_
