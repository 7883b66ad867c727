// One HTTP request to a web service, as the launcher's alerts make them:
// a JSON body posted, the status and body of the reply read back. The
// system's own HTTP stack does the work (WinHTTP on Windows, with the
// system's TLS, certificates and proxy settings; libcurl elsewhere), so no
// TLS library is built into the program.
//
// A URL may carry a secret (a bot token in its path): no error text ever
// holds the URL or any piece of it.
#ifndef KESTREL_PLATFORM_HTTP_CLIENT_H_
#define KESTREL_PLATFORM_HTTP_CLIENT_H_

#include <chrono>
#include <string>

namespace platform {

struct HttpAnswer {
  // kAnswered: the server replied, with `status` and `body`. kNoAnswer: no
  // reply came (the host could not be found or reached, the time ran out,
  // the connection closed before a reply); `error` says which, for the user.
  enum Kind { kAnswered, kNoAnswer } kind = kNoAnswer;
  unsigned status = 0;
  std::string body;
  std::string error;
};

// POSTs `body` with Content-Type application/json to `url` (http:// or
// https://), waiting at most `connectTimeout` for the connection and
// `totalTimeout` for the whole exchange. Safe to call from any thread.
HttpAnswer postJson(const std::string& url, const std::string& body,
                    std::chrono::milliseconds connectTimeout,
                    std::chrono::milliseconds totalTimeout);

}  // namespace platform

#endif  // KESTREL_PLATFORM_HTTP_CLIENT_H_
