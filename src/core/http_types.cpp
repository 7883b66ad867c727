/*
 * Splits a request's target at its first "?" and looks up query parameters in what follows.
 * findQueryParameter cuts the raw query at "&" and "=" first and decodes each piece afterwards, so
 * an encoded separator such as "%26" stays part of its name or value. The views that path() and
 * query() return point into target and hold only while that string is alive and unchanged.
 */
#include "core/http_types.h"

#include <optional>

std::string_view Request::path() const {
  std::string_view t = target;
  // With no "?", find gives npos and substr takes the whole target.
  return t.substr(0, t.find('?'));
}

std::string_view Request::query() const {
  std::string_view t = target;
  size_t mark = t.find('?');
  return mark == std::string_view::npos ? std::string_view() : t.substr(mark + 1);
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding: "+" is a blank and "%XY" a byte.
std::optional<std::string> urlDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%') {
      // Both digits must be there: in "%4", i + 2 is 2 and the size is 2, so the text is refused.
      if (i + 2 >= text.size()) return std::nullopt;
      int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> findQueryParameter(const Request& request, std::string_view name) {
  std::string_view rest = request.query();
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    size_t eq = pair.find('=');
    auto key = urlDecode(pair.substr(0, eq));
    // A name that does not decode is passed over like one that differs.
    if (!key || *key != name) continue;
    auto value = urlDecode(eq == std::string_view::npos ? std::string_view()
                                                         : pair.substr(eq + 1));
    // A bad value does not end the search: "bot=%zz&bot=all" gives "all".
    if (value) return *value;
  }
  return std::nullopt;
}

std::string queryParameter(const Request& request, std::string_view name) {
  return findQueryParameter(request, name).value_or("");
}
