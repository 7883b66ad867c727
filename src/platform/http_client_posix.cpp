#include "platform/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace platform {

namespace {

// curl_global_init is not thread-safe and must come before any handle; the
// first request, from whichever thread, makes it.
void initializeCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t appendToBody(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// curl's own error buffer may name the host or the URL; the generic text
// for the code never does, and says enough for the user.
HttpAnswer noAnswer(CURLcode code) {
  HttpAnswer answer;
  answer.kind = HttpAnswer::kNoAnswer;
  answer.error = curl_easy_strerror(code);
  return answer;
}

}  // namespace

HttpAnswer postJson(const std::string& url, const std::string& body,
                    std::chrono::milliseconds connectTimeout,
                    std::chrono::milliseconds totalTimeout) {
  initializeCurlOnce();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return noAnswer(CURLE_FAILED_INIT);
  std::unique_ptr<curl_slist, ListDeleter> headers(
      curl_slist_append(nullptr, "Content-Type: application/json"));
  if (!headers) return noAnswer(CURLE_OUT_OF_MEMORY);

  HttpAnswer answer;
  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  // Without this, curl waits a second for "100 Continue" before larger bodies.
  curl_easy_setopt(handle, CURLOPT_EXPECT_100_TIMEOUT_MS, 0L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeout.count()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(totalTimeout.count()));
  // Signals for the resolver's timeout would reach whichever thread they
  // please; the requests come from the launcher's own threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendToBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer.body);

  CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK) return noAnswer(code);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  answer.kind = HttpAnswer::kAnswered;
  answer.status = static_cast<unsigned>(status);
  return answer;
}

}  // namespace platform
