// JSON replies: every JSON body the launcher writes is an object of strings,
// booleans, lists of strings, whole numbers, numbers, nulls and objects of
// the same, written compactly with its keys in ascending byte order and one
// trailing line feed. Besides the escapes JSON requires, "<", ">" and "&"
// become \u003c, \u003e and \u0026 and U+2028 and U+2029 are escaped, so a
// reply is safe to embed in a page; bytes that are not valid UTF-8 become
// U+FFFD. A number that is not finite is written as null.
#ifndef KESTREL_CORE_JSON_REPLY_H_
#define KESTREL_CORE_JSON_REPLY_H_

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "core/http_types.h"

#include <cstddef>
#include <cstdint>

struct JsonValue;

// std::string orders its keys byte by byte (as unsigned char), as replies
// need.
using JsonObject = std::map<std::string, JsonValue>;
using JsonArray = std::vector<JsonValue>;

struct JsonValue : std::variant<std::string, bool, std::vector<std::string>, int64_t, double,
                                std::nullptr_t, JsonObject, JsonArray> {
  using variant::variant;
};

std::string jsonReply(const JsonObject& object);

// A reply of `status` whose body is {"message": text}: what the endpoints
// answer with a result or a refusal for the user. It carries the server's
// type for a text body, not a JSON one, as the control and settings replies
// always have.
Reply messageReply(unsigned status, const std::string& text);

#endif  // KESTREL_CORE_JSON_REPLY_H_
