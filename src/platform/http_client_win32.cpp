#include "platform/http_client.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>

#include "platform/win32_text.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

class InternetHandle {
 public:
  explicit InternetHandle(HINTERNET handle = nullptr) : handle_(handle) {}
  ~InternetHandle() {
    if (handle_) WinHttpCloseHandle(handle_);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HINTERNET handle_;
};

// Written for when winhttp.dll carries no text of its own for an error
// (wine's does not, and neither might a stripped-down Windows).
const char* knownWinHttpError(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_TIMEOUT: return "the operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "the server name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "could not connect to the server";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "the connection was reset or closed";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "the server's reply could not be read";
    case ERROR_WINHTTP_INVALID_URL: return "the URL is not valid";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "the URL is neither http:// nor https://";
    case ERROR_WINHTTP_SECURE_FAILURE: return "the secure connection could not be made";
    default: return nullptr;
  }
}

// Errors of WinHTTP's own range are described by winhttp.dll, not the
// system. The text is made from the code alone, so it cannot carry the URL.
std::string describeHttpError(const std::string& what, DWORD error) {
  if (error < WINHTTP_ERROR_BASE || error > WINHTTP_ERROR_LAST) {
    return describeWindowsError(what, error);
  }
  std::wstring description;
  if (HMODULE module = GetModuleHandleW(L"winhttp.dll")) {
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             module, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (n > 0) description.assign(text, n);
    if (text) LocalFree(text);
  }
  while (!description.empty() && (description.back() == L'\n' || description.back() == L'\r' ||
                                  description.back() == L' ' || description.back() == L'.')) {
    description.pop_back();
  }
  if (!description.empty()) return what + ": " + toUtf8(description);
  if (const char* known = knownWinHttpError(error)) return what + ": " + known;
  return what + ": WinHTTP error " + std::to_string(error);
}

HttpAnswer noAnswer(const std::string& what, DWORD error) {
  HttpAnswer answer;
  answer.kind = HttpAnswer::kNoAnswer;
  answer.error = describeHttpError(what, error);
  return answer;
}

// WinHTTP's timeouts bound each step, not the exchange: before every step
// that waits, the send and receive timeouts are cut to what is left of the
// whole. False, with ERROR_WINHTTP_TIMEOUT, when nothing is left.
bool limitToDeadline(HINTERNET request, Clock::time_point deadline, int connectMs) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) {
    SetLastError(ERROR_WINHTTP_TIMEOUT);
    return false;
  }
  int leftMs = static_cast<int>(std::min<long long>(left.count(), 0x7fffffff));
  int connect = std::min(connectMs, leftMs);
  // The wait for the reply's headers has a timeout of its own, which
  // WinHttpSetTimeouts leaves alone: 90 s on Windows, none at all in wine.
  DWORD headersMs = static_cast<DWORD>(leftMs);
  return WinHttpSetTimeouts(request, connect, connect, leftMs, leftMs) &&
         WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headersMs,
                          sizeof headersMs);
}

// The automatic proxy (Windows 8.1 and later) also follows a proxy script;
// older systems refuse it, and get the one set with netsh.
HINTERNET openSession() {
  HINTERNET session = WinHttpOpen(L"Kestrel Launcher", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (session) return session;
  return WinHttpOpen(L"Kestrel Launcher", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                     WINHTTP_NO_PROXY_BYPASS, 0);
}

}  // namespace

HttpAnswer postJson(const std::string& url, const std::string& body,
                    std::chrono::milliseconds connectTimeout,
                    std::chrono::milliseconds totalTimeout) {
  const Clock::time_point deadline = Clock::now() + totalTimeout;
  const int connectMs =
      static_cast<int>(std::clamp<long long>(connectTimeout.count(), 1, 0x7fffffff));

  std::wstring wideUrl = toWide(url);
  URL_COMPONENTS components = {};
  components.dwStructSize = sizeof components;
  // -1 lengths ask for pointers into wideUrl rather than copies.
  components.dwSchemeLength = static_cast<DWORD>(-1);
  components.dwHostNameLength = static_cast<DWORD>(-1);
  components.dwUrlPathLength = static_cast<DWORD>(-1);
  components.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wideUrl.c_str(), 0, 0, &components)) {
    return noAnswer("read the address", GetLastError());
  }
  if (components.nScheme != INTERNET_SCHEME_HTTP && components.nScheme != INTERNET_SCHEME_HTTPS) {
    return noAnswer("read the address", ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
  }
  std::wstring host(components.lpszHostName, components.dwHostNameLength);
  std::wstring target(components.lpszUrlPath, components.dwUrlPathLength);
  target.append(components.lpszExtraInfo, components.dwExtraInfoLength);
  if (target.empty()) target = L"/";
  if (host.empty()) return noAnswer("read the address", ERROR_WINHTTP_INVALID_URL);

  InternetHandle session(openSession());
  if (!session) return noAnswer("start WinHTTP", GetLastError());

  InternetHandle connection(WinHttpConnect(session.get(), host.c_str(), components.nPort, 0));
  if (!connection) return noAnswer("connect", GetLastError());

  DWORD flags = components.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  InternetHandle request(WinHttpOpenRequest(connection.get(), L"POST", target.c_str(), nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                            flags));
  if (!request) return noAnswer("connect", GetLastError());
  // A redirected POST would be re-sent as a GET elsewhere; the caller sees
  // the redirect as the reply instead, as it does from libcurl.
  DWORD disabled = WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled);

  if (!limitToDeadline(request.get(), deadline, connectMs) ||
      !WinHttpSendRequest(request.get(), L"Content-Type: application/json\r\n",
                          static_cast<DWORD>(-1), const_cast<char*>(body.data()),
                          static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0)) {
    return noAnswer("send the request", GetLastError());
  }
  if (!limitToDeadline(request.get(), deadline, connectMs) ||
      !WinHttpReceiveResponse(request.get(), nullptr)) {
    return noAnswer("receive the reply", GetLastError());
  }

  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return noAnswer("receive the reply", GetLastError());
  }

  HttpAnswer answer;
  for (;;) {
    DWORD available = 0;
    if (!limitToDeadline(request.get(), deadline, connectMs) ||
        !WinHttpQueryDataAvailable(request.get(), &available)) {
      return noAnswer("receive the reply", GetLastError());
    }
    if (available == 0) break;
    size_t start = answer.body.size();
    answer.body.resize(start + available);
    DWORD read = 0;
    if (!WinHttpReadData(request.get(), answer.body.data() + start, available, &read)) {
      return noAnswer("receive the reply", GetLastError());
    }
    answer.body.resize(start + read);
    if (read == 0) break;
  }
  answer.kind = HttpAnswer::kAnswered;
  answer.status = status;
  return answer;
}

}  // namespace platform
