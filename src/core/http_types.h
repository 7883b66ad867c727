// Requests and replies as the handlers see them: plain values, no sockets, so
// a handler is a function that can be called and checked without a network.
#ifndef KESTREL_CORE_HTTP_TYPES_H_
#define KESTREL_CORE_HTTP_TYPES_H_

#include <functional>
#include <string>
#include <string_view>

struct Request {
  std::string method;  // as sent, e.g. "GET"
  std::string target;  // path and query, as sent
  std::string body;

  std::string_view path() const;
  std::string_view query() const;
};

// The first value of query parameter `name`, URL-decoded; empty when it is
// missing or not validly encoded.
std::string queryParameter(const Request& request, std::string_view name);

struct Reply {
  static constexpr const char* kPlainText = "text/plain; charset=utf-8";

  unsigned status = 200;
  std::string contentType = kPlainText;
  std::string body;
};

using Handler = std::function<Reply(const Request&)>;

#endif  // KESTREL_CORE_HTTP_TYPES_H_
