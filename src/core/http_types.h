// Requests and replies as the handlers see them: plain values, no sockets, so
// a handler is a function that can be called and checked without a network.
#ifndef KESTREL_CORE_HTTP_TYPES_H_
#define KESTREL_CORE_HTTP_TYPES_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file.h"

struct Request {
  std::string method;  // as sent, e.g. "GET"
  std::string target;  // path and query, as sent
  std::string body;

  std::string_view path() const;
  std::string_view query() const;
};

// The first value of query parameter `name` that decodes, URL-decoded, or
// nothing when there is none.
std::optional<std::string> findQueryParameter(const Request& request, std::string_view name);

// As findQueryParameter, with empty for none.
std::string queryParameter(const Request& request, std::string_view name);

struct Reply {
  static constexpr const char* kPlainText = "text/plain; charset=utf-8";

  unsigned status = 200;
  std::string contentType = kPlainText;
  std::string body;
  // Further headers, such as Content-Disposition.
  std::vector<std::pair<std::string, std::string>> headers{};
  // When set, the body is this file's content instead, sent as it is read,
  // so that a file larger than memory is never held whole.
  std::shared_ptr<platform::FileReader> file{};
};

using Handler = std::function<Reply(const Request&)>;

#endif  // KESTREL_CORE_HTTP_TYPES_H_
