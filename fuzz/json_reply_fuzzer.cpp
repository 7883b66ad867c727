// Replies carry text the launcher does not control (bot output, settings,
// error messages), may be embedded in a page, and must parse for any bytes.
//
// The input is entries split at 0xFF. In an entry, 0xFE ends the key and
// starts a string value; 0xFD after the key makes the value true and 0xFC
// false; 0xFB starts a list of strings, each further 0xFB starting the next;
// an entry with none of them has an empty string value. These five bytes
// are never valid UTF-8, so no case is lost by reserving them.
#include <boost/json.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/fuzz_check.h"
#include "common/utf8_reference.h"
#include "core/json_reply.h"

namespace {

JsonObject describe(std::string_view data) {
  JsonObject object;
  for (;;) {
    size_t end = data.find('\xFF');
    std::string_view entry = data.substr(0, end);
    size_t mark = entry.find_first_of("\xFE\xFD\xFC\xFB");
    std::string key(entry.substr(0, mark));
    if (mark == std::string_view::npos) {
      object[key] = std::string();
    } else if (entry[mark] == '\xFE') {
      object[key] = std::string(entry.substr(mark + 1));
    } else if (entry[mark] == '\xFB') {
      std::vector<std::string> list;
      for (std::string_view rest = entry.substr(mark + 1);;) {
        size_t next = rest.find('\xFB');
        list.emplace_back(rest.substr(0, next));
        if (next == std::string_view::npos) break;
        rest.remove_prefix(next + 1);
      }
      object[key] = std::move(list);
    } else {
      object[key] = entry[mark] == '\xFD';
    }
    if (end == std::string_view::npos) break;
    data.remove_prefix(end + 1);
  }
  return object;
}

void checkRawText(const std::string& reply) {
  FUZZ_CHECK(!reply.empty() && reply.back() == '\n');
  for (size_t i = 0; i + 1 < reply.size(); ++i) {
    FUZZ_CHECK(static_cast<unsigned char>(reply[i]) >= 0x20);
  }
  FUZZ_CHECK(ref::isValid(reply));
  FUZZ_CHECK(reply.find_first_of("<>&") == std::string::npos);
  FUZZ_CHECK(reply.find("\xE2\x80\xA8") == std::string::npos);
  FUZZ_CHECK(reply.find("\xE2\x80\xA9") == std::string::npos);
}

bool sameValue(const boost::json::value& got, const JsonObject::mapped_type& sent) {
  if (const bool* flag = std::get_if<bool>(&sent)) {
    return got.is_bool() && got.get_bool() == *flag;
  }
  if (const auto* list = std::get_if<std::vector<std::string>>(&sent)) {
    if (!got.is_array() || got.get_array().size() != list->size()) return false;
    for (size_t i = 0; i < list->size(); ++i) {
      const boost::json::value& item = got.get_array()[i];
      if (!item.is_string() ||
          std::string_view(item.get_string()) != ref::replaceInvalid((*list)[i])) {
        return false;
      }
    }
    return true;
  }
  return got.is_string() &&
         std::string_view(got.get_string()) == ref::replaceInvalid(std::get<std::string>(sent));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  JsonObject object = describe(std::string_view(reinterpret_cast<const char*>(data), size));
  std::string reply = jsonReply(object);
  checkRawText(reply);

  boost::json::error_code ec;
  boost::json::value parsed = boost::json::parse(reply, ec);
  FUZZ_CHECK(!ec);
  FUZZ_CHECK(parsed.is_object());
  const boost::json::object& got = parsed.get_object();

  // Two keys that differ only in their invalid bytes are one key in the
  // reply, written twice; Boost.JSON keeps the last of equal keys.
  std::map<std::string, const JsonObject::mapped_type*> last;
  std::vector<std::string> order;
  for (const auto& [key, value] : object) {
    std::string shown = ref::replaceInvalid(key);
    if (last.find(shown) == last.end()) order.push_back(shown);
    last[shown] = &value;
  }
  FUZZ_CHECK(got.size() == last.size());
  for (const auto& [shown, value] : last) {
    auto it = got.find(shown);
    FUZZ_CHECK(it != got.end());
    FUZZ_CHECK(sameValue(it->value(), *value));
  }
  // Keys come out in ascending byte order.
  if (order.size() == object.size()) {
    size_t i = 0;
    for (const auto& member : got) FUZZ_CHECK(std::string_view(member.key()) == order[i++]);
  }
  return 0;
}
