// JSON replies: every JSON body the launcher writes is one flat object of
// strings, booleans and lists of strings, written compactly with its keys in ascending byte
// order and one trailing line feed. Besides the escapes JSON requires, "<",
// ">" and "&" become \u003c, \u003e and \u0026 and U+2028 and U+2029 are
// escaped, so a reply is safe to embed in a page; bytes that are not valid
// UTF-8 become U+FFFD.
#ifndef KESTREL_CORE_JSON_REPLY_H_
#define KESTREL_CORE_JSON_REPLY_H_

#include <map>
#include <string>
#include <variant>
#include <vector>

// std::string orders its keys byte by byte (as unsigned char), as replies
// need.
using JsonObject =
    std::map<std::string, std::variant<std::string, bool, std::vector<std::string>>>;

std::string jsonReply(const JsonObject& object);

#endif  // KESTREL_CORE_JSON_REPLY_H_
