#include "platform/http_client.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <memory>
#include <mutex>

namespace platform {

namespace {

// libcurl and the TLS libraries it brings cost the launcher several MiB of
// resident memory from its first moment, for alerts that most users never
// turn on. It is loaded at the first request instead.
struct Curl {
  bool loaded = false;
  CURLcode (*globalInit)(long);
  CURL* (*easyInit)();
  CURLcode (*setopt)(CURL*, CURLoption, ...);
  CURLcode (*perform)(CURL*);
  CURLcode (*getinfo)(CURL*, CURLINFO, ...);
  void (*cleanup)(CURL*);
  const char* (*strerror)(CURLcode);
  curl_slist* (*slistAppend)(curl_slist*, const char*);
  void (*slistFreeAll)(curl_slist*);
};

template <typename Function>
bool find(void* library, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(dlsym(library, name));
  return *function != nullptr;
}

// curl_global_init is not thread-safe and must come before any handle; the
// first request, from whichever thread, makes it.
const Curl& curl() {
  static Curl api;
  static std::once_flag once;
  std::call_once(once, [] {
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) return;
    api.loaded = find(library, "curl_global_init", &api.globalInit) &&
                 find(library, "curl_easy_init", &api.easyInit) &&
                 find(library, "curl_easy_setopt", &api.setopt) &&
                 find(library, "curl_easy_perform", &api.perform) &&
                 find(library, "curl_easy_getinfo", &api.getinfo) &&
                 find(library, "curl_easy_cleanup", &api.cleanup) &&
                 find(library, "curl_easy_strerror", &api.strerror) &&
                 find(library, "curl_slist_append", &api.slistAppend) &&
                 find(library, "curl_slist_free_all", &api.slistFreeAll) &&
                 api.globalInit(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  });
  return api;
}

size_t appendToBody(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl().cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl().slistFreeAll(list); }
};

// curl's own error buffer may name the host or the URL; the generic text
// for the code never does, and says enough for the user.
HttpAnswer noAnswer(CURLcode code) {
  HttpAnswer answer;
  answer.kind = HttpAnswer::kNoAnswer;
  answer.error = curl().strerror(code);
  return answer;
}

}  // namespace

HttpAnswer postJson(const std::string& url, const std::string& body,
                    std::chrono::milliseconds connectTimeout,
                    std::chrono::milliseconds totalTimeout) {
  const Curl& api = curl();
  if (!api.loaded) {
    HttpAnswer answer;
    answer.error = "libcurl (libcurl.so.4) could not be loaded";
    return answer;
  }
  std::unique_ptr<CURL, EasyDeleter> easy(api.easyInit());
  if (!easy) return noAnswer(CURLE_FAILED_INIT);
  std::unique_ptr<curl_slist, ListDeleter> headers(
      api.slistAppend(nullptr, "Content-Type: application/json"));
  if (!headers) return noAnswer(CURLE_OUT_OF_MEMORY);

  HttpAnswer answer;
  CURL* handle = easy.get();
  api.setopt(handle, CURLOPT_URL, url.c_str());
  api.setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  api.setopt(handle, CURLOPT_POST, 1L);
  api.setopt(handle, CURLOPT_POSTFIELDS, body.data());
  api.setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  api.setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  // Without this, curl waits a second for "100 Continue" before larger bodies.
  api.setopt(handle, CURLOPT_EXPECT_100_TIMEOUT_MS, 0L);
  api.setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeout.count()));
  api.setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(totalTimeout.count()));
  // Signals for the resolver's timeout would reach whichever thread they
  // please; the requests come from the launcher's own threads.
  api.setopt(handle, CURLOPT_NOSIGNAL, 1L);
  api.setopt(handle, CURLOPT_WRITEFUNCTION, appendToBody);
  api.setopt(handle, CURLOPT_WRITEDATA, &answer.body);

  CURLcode code = api.perform(handle);
  if (code != CURLE_OK) return noAnswer(code);
  long status = 0;
  api.getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  answer.kind = HttpAnswer::kAnswered;
  answer.status = static_cast<unsigned>(status);
  return answer;
}

}  // namespace platform
