/*
 * Writes a JsonObject as compact JSON by appending to one string. appendObject and appendValue
 * call each other to any depth the value has, and both send text through appendString, so keys and
 * values are escaped alike. jsonReply starts the walk and adds the final line feed; messageReply
 * wraps a single text in the same form.
 */
#include "core/json_reply.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "core/utf8.h"

namespace {

void appendEscape(std::string* out, uint32_t codePoint) {
  // Six characters and the terminating null fit in the eight bytes as long as the code point is at
  // most U+FFFF, which holds for each caller here.
  char text[8];
  std::snprintf(text, sizeof text, "\\u%04x", static_cast<unsigned>(codePoint));
  out->append(text);
}

void appendString(std::string* out, const std::string& text) {
  out->push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      size_t length = validUtf8SequenceLength(text, i);
      if (length == 0) {
        appendEscape(out, 0xFFFD);
        // Only one byte is skipped, so reading resumes at the next one: the three bytes ED A0 80
        // give three replacement characters, and a valid character after a bad byte is kept.
        ++i;
        continue;
      }
      // U+2028 and U+2029 end a line in JavaScript source.
      if (length == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
        // The last bit tells the two apart: third byte A8 gives 0x2028 and A9 gives 0x2029.
        appendEscape(out, 0x2028 + (text[i + 2] & 1));
      } else {
        out->append(text, i, length);
      }
      i += length;
      continue;
    }
    switch (c) {
      case '"': out->append("\\\""); break;
      case '\\': out->append("\\\\"); break;
      case '\b': out->append("\\b"); break;
      case '\f': out->append("\\f"); break;
      case '\n': out->append("\\n"); break;
      case '\r': out->append("\\r"); break;
      case '\t': out->append("\\t"); break;
      case '<': case '>': case '&': appendEscape(out, c); break;
      default:
        if (c < 0x20) {
          appendEscape(out, c);
        } else {
          out->push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out->push_back('"');
}

// Declared early because appendValue and appendObject are mutually recursive.
void appendObject(std::string* out, const JsonObject& object);

void appendValue(std::string* out, const JsonValue& value) {
  if (const bool* flag = std::get_if<bool>(&value)) {
    out->append(*flag ? "true" : "false");
  } else if (const auto* list = std::get_if<std::vector<std::string>>(&value)) {
    out->push_back('[');
    for (size_t i = 0; i < list->size(); ++i) {
      if (i > 0) out->push_back(',');
      appendString(out, (*list)[i]);
    }
    out->push_back(']');
  } else if (const int64_t* whole = std::get_if<int64_t>(&value)) {
    out->append(std::to_string(*whole));
  } else if (const double* number = std::get_if<double>(&value)) {
    // JSON has no form for infinity or NaN, and to_chars would write them as words.
    if (!std::isfinite(*number)) {
      out->append("null");
      return;
    }
    char text[32];
    // to_chars gives the shortest text that reads back as the same double, whatever the locale:
    // 0.7 stays "0.7" and 2.0 becomes "2". It writes no terminating null, hence the append up to
    // written.ptr.
    auto written = std::to_chars(text, text + sizeof text, *number);
    out->append(text, written.ptr);
  } else if (std::holds_alternative<std::nullptr_t>(value)) {
    out->append("null");
  } else if (const auto* object = std::get_if<JsonObject>(&value)) {
    appendObject(out, *object);
  } else if (const auto* array = std::get_if<JsonArray>(&value)) {
    out->push_back('[');
    for (size_t i = 0; i < array->size(); ++i) {
      if (i > 0) out->push_back(',');
      appendValue(out, (*array)[i]);
    }
    out->push_back(']');
  } else {
    // The string is the one alternative left. A type added to JsonValue needs a branch above, or
    // std::get throws here.
    appendString(out, std::get<std::string>(value));
  }
}

void appendObject(std::string* out, const JsonObject& object) {
  out->push_back('{');
  bool first = true;
  for (const auto& [key, value] : object) {
    if (!first) out->push_back(',');
    first = false;
    appendString(out, key);
    out->push_back(':');
    appendValue(out, value);
  }
  out->push_back('}');
}

}  // namespace

std::string jsonReply(const JsonObject& object) {
  std::string out;
  appendObject(&out, object);
  out.push_back('\n');
  return out;
}

Reply messageReply(unsigned status, const std::string& text) {
  return {status, Reply::kPlainText, jsonReply({{"message", text}})};
}
