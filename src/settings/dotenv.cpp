#include "settings/dotenv.h"

#include <cstdint>

#include "core/utf8.h"

namespace {

uint32_t codePointAt(std::string_view text, size_t i, size_t length) {
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(text[i + k])); };
  switch (length) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// Python's white space (str.isspace, what its patterns' \s match), the line
// feed among it.
bool isPythonSpace(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// The length in bytes of the white-space character at text[i], 0 when there
// is none. Bytes that are not UTF-8 are no white space: Python would not
// read the file at all, and the launcher reads on.
size_t spaceAt(std::string_view text, size_t i) {
  size_t length = i < text.size() ? validUtf8SequenceLength(text, i) : 0;
  return length > 0 && isPythonSpace(codePointAt(text, i, length)) ? length : 0;
}
size_t blankAt(std::string_view text, size_t i) { return text[i] == '\n' ? 0 : spaceAt(text, i); }

// `text` without the white space at its end, as Python's rstrip() takes it.
std::string_view withoutTrailingSpace(std::string_view text) {
  while (!text.empty()) {
    // The start of the last character: at most three continuation bytes.
    size_t start = text.size() - 1;
    while (start > 0 && start + 4 > text.size() &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    size_t n = spaceAt(text, start);
    if (n == 0 || start + n != text.size()) break;
    text.remove_suffix(n);
  }
  return text;
}

// How Python opens a text file: "\r\n" and a lone "\r" become "\n".
std::string universalNewlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

// A reader of python-dotenv's grammar, one step per pattern it matches; a
// step that does not match leaves the position where it was and fails.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool atEnd() const { return at_ >= text_.size(); }
  char peek() const { return atEnd() ? '\0' : text_[at_]; }

  void skipWhiteSpace() {
    for (size_t n; (n = spaceAt(text_, at_)) > 0;) at_ += n;
  }
  void skipBlanks() {
    for (size_t n; !atEnd() && (n = blankAt(text_, at_)) > 0;) at_ += n;
  }
  void skipRestOfLine() {
    size_t end = text_.find('\n', at_);
    at_ = end == std::string_view::npos ? text_.size() : end + 1;
  }

  // "=" and the blanks after it.
  bool takeEquals() {
    if (peek() != '=') return false;
    ++at_;
    skipBlanks();
    return true;
  }

  // "export" and at least one blank.
  void skipExport() {
    if (text_.substr(at_, 6) != "export" || at_ + 6 >= text_.size() || blankAt(text_, at_ + 6) == 0) {
      return;
    }
    at_ += 6;
    skipBlanks();
  }

  // A key, or nothing for a comment; false when neither is there.
  bool key(std::optional<std::string>* key) {
    if (peek() == '#') {
      key->reset();
      return true;
    }
    if (peek() == '\'') {
      size_t close = text_.find('\'', at_ + 1);
      if (close == std::string_view::npos || close == at_ + 1) return false;
      *key = std::string(text_.substr(at_ + 1, close - at_ - 1));
      at_ = close + 1;
      return true;
    }
    size_t start = at_;
    while (!atEnd() && peek() != '=' && peek() != '#' && spaceAt(text_, at_) == 0) ++at_;
    if (at_ == start) return false;
    *key = std::string(text_.substr(start, at_ - start));
    return true;
  }

  // The value after "=" and its blanks; false when a quoted one has no end.
  bool value(std::string* value) {
    char quote = peek();
    if (quote == '\'' || quote == '"') return quoted(quote, value);
    size_t start = at_;
    size_t end = text_.find('\n', at_);
    at_ = end == std::string_view::npos ? text_.size() : end;
    std::string_view part = text_.substr(start, at_ - start);
    // A comment starts with the first run of white space followed by "#".
    for (size_t i = 0; i < part.size();) {
      size_t n = spaceAt(part, i);
      if (n == 0) {
        ++i;
        continue;
      }
      size_t run = i;
      while ((n = spaceAt(part, i)) > 0) i += n;
      if (i < part.size() && part[i] == '#') {
        part = part.substr(0, run);
        break;
      }
    }
    *value = std::string(withoutTrailingSpace(part));
    return true;
  }

  // An optional comment, then the line's end; false when something else
  // follows, which makes the rest of the line one that gives nothing.
  bool lineEnds() {
    skipBlanks();
    if (peek() == '#') {
      size_t end = text_.find('\n', at_);
      at_ = end == std::string_view::npos ? text_.size() : end;
    }
    if (atEnd()) return true;
    if (peek() != '\n') return false;
    ++at_;
    return true;
  }

 private:
  // The pattern Q((?:\\Q|[^Q])*)Q as Python's backtracking matches it: a
  // backslash before a quote keeps the quote in, and the first quote after
  // anything else closes. With no such quote up to the end of the text, the
  // last quote after a backslash closes instead; without one, nothing does.
  bool quoted(char quote, std::string* value) {
    size_t close = std::string_view::npos;
    size_t lastEscaped = std::string_view::npos;
    for (size_t i = at_ + 1; i < text_.size(); ++i) {
      if (text_[i] == '\\' && i + 1 < text_.size() && text_[i + 1] == quote) {
        lastEscaped = ++i;
      } else if (text_[i] == quote) {
        close = i;
        break;
      }
    }
    if (close == std::string_view::npos) close = lastEscaped;
    if (close == std::string_view::npos) return false;
    *value = unescaped(text_.substr(at_ + 1, close - at_ - 1), quote == '"');
    at_ = close + 1;
    return true;
  }

  static std::string unescaped(std::string_view raw, bool inDoubleQuotes) {
    std::string value;
    for (size_t k = 0; k < raw.size(); ++k) {
      std::optional<char> meant;
      if (raw[k] == '\\' && k + 1 < raw.size()) meant = escaped(raw[k + 1], inDoubleQuotes);
      if (!meant) {
        value += raw[k];
        continue;
      }
      value += *meant;
      ++k;
    }
    return value;
  }

  static std::optional<char> escaped(char c, bool inDoubleQuotes) {
    if (c == '\\' || c == '\'') return c;
    if (!inDoubleQuotes) return std::nullopt;
    switch (c) {
      case '"': return '"';
      case 'a': return '\a';
      case 'b': return '\b';
      case 'f': return '\f';
      case 'n': return '\n';
      case 'r': return '\r';
      case 't': return '\t';
      case 'v': return '\v';
      default: return std::nullopt;
    }
  }

  std::string_view text_;
  size_t at_ = 0;
};

bool validUtf8(std::string_view text) {
  for (size_t i = 0, n; i < text.size(); i += n) {
    if ((n = validUtf8SequenceLength(text, i)) == 0) return false;
  }
  return true;
}

// Whether `value` holds what python-dotenv replaces with a variable's
// value, ${NAME} or ${NAME:-default}, however it is quoted.
bool holdsVariable(std::string_view value) {
  for (size_t at = value.find("${"); at != std::string_view::npos; at = value.find("${", at + 1)) {
    size_t end = value.find_first_of("}:", at + 2);
    if (end == std::string_view::npos) return false;
    if (value[end] == '}') return true;
    if (end + 1 < value.size() && value[end + 1] == '-' &&
        value.find('}', end + 2) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// Why neither a key nor a value may hold these; nothing when it may not.
std::optional<std::string> uncarried(std::string_view text) {
  if (text.find('\n') != std::string_view::npos) return "memuat baris baru";
  if (text.find('\0') != std::string_view::npos) return "memuat NUL";
  if (!validUtf8(text)) return "bukan teks UTF-8 yang valid";
  return std::nullopt;
}

bool startsOrEndsWithSpace(std::string_view text) {
  return spaceAt(text, 0) > 0 || withoutTrailingSpace(text).size() != text.size();
}

bool holdsSpace(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (spaceAt(text, i) > 0) return true;
  }
  return false;
}

// Whether `value`, written unquoted, reads back unchanged: by python-dotenv,
// and by the readers that take any "#" for a comment or a leading backquote
// for a quote. `strict` asks for both, otherwise python-dotenv's alone.
bool readsBackUnquoted(std::string_view value, bool strict) {
  if (value.empty()) return true;
  if (value.front() == '\'' || value.front() == '"') return false;
  if (value.find('\r') != std::string_view::npos || startsOrEndsWithSpace(value)) return false;
  if (strict) return value.front() != '`' && value.find('#') == std::string_view::npos;
  std::string probe = "K=" + std::string(value);
  SettingsMap read = readDotEnv(probe);
  return read.size() == 1 && read.begin()->second == value;
}

// `value` between `quote`s, with the reader's escapes where its own rules
// would take a character otherwise.
std::string quoted(std::string_view value, char quote) {
  std::string out(1, quote);
  for (char c : value) {
    if (c == '\\' || c == quote) {
      out += '\\';
      out += c;
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out + quote;
}

// The value as written after "=", or nothing when no writing carries it.
std::optional<std::string> writtenValue(std::string_view value) {
  if (readsBackUnquoted(value, true)) return std::string(value);
  // A backslash right before the closing quote would make it part of the
  // value, so a value ending in one can only stand unquoted.
  if (value.back() != '\\') {
    // Single quotes keep everything but a line break as it is.
    if (value.find('\r') == std::string_view::npos) return quoted(value, '\'');
    return quoted(value, '"');
  }
  if (readsBackUnquoted(value, false)) return std::string(value);
  return std::nullopt;
}

std::optional<std::string> writtenKey(std::string_view key) {
  bool bare = !holdsSpace(key) && key.find_first_of("=#") == std::string_view::npos &&
              key.front() != '\'';
  if (bare) return std::string(key);
  if (key.find_first_of("'\r") != std::string_view::npos) return std::nullopt;
  return "'" + std::string(key) + "'";
}

}  // namespace

SettingsMap readDotEnv(std::string_view text) {
  std::string lines = universalNewlines(text);
  SettingsMap values;
  Reader reader(lines);
  while (!reader.atEnd()) {
    reader.skipWhiteSpace();
    if (reader.atEnd()) break;
    reader.skipExport();
    std::optional<std::string> key;
    std::optional<std::string> value;
    bool read = reader.key(&key);
    if (read) {
      reader.skipBlanks();
      if (reader.takeEquals()) {
        value.emplace();
        read = reader.value(&*value);
      }
    }
    if (!read || !reader.lineEnds()) {
      reader.skipRestOfLine();
      continue;
    }
    if (!key) continue;
    if (value) {
      values[*key] = std::move(*value);
    } else {
      values.erase(*key);
    }
  }
  return values;
}

std::optional<std::string> formatDotEnv(const SettingsMap& settings, std::string* error) {
  std::string out;
  for (const auto& [key, value] : settings) {
    // No reader takes a line without a key; settings.ini keeps it.
    if (key.empty()) continue;
    std::optional<std::string> why = uncarried(key);
    std::optional<std::string> writtenAs;
    if (!why && !(writtenAs = writtenKey(key))) why = "tidak terbaca utuh oleh bot, dengan atau tanpa tanda kutip";
    if (why) {
      *error = "Key \"" + key + "\" tidak bisa ditulis ke .env: " + *why;
      return std::nullopt;
    }
    std::string line = *writtenAs + "=";
    why = uncarried(value);
    if (!why && holdsVariable(value)) why = "memuat ${...}, yang dibaca bot sebagai variabel";
    if (!why && !(writtenAs = writtenValue(value))) {
      why = "berakhir dengan \\ dan perlu tanda kutip";
    }
    if (why) {
      *error = "Nilai untuk key \"" + key + "\" tidak bisa ditulis ke .env apa adanya: " + *why;
      return std::nullopt;
    }
    out += line + *writtenAs + "\n";
  }
  // An empty map still writes one line feed.
  return out.empty() ? "\n" : out;
}
