#include "settings/dotenv.h"

#include <optional>
#include <string>

namespace {

// White space within a line.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }
bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool atEnd() const { return at_ >= text_.size(); }
  char peek() const { return atEnd() ? '\0' : text_[at_]; }

  void skipBlanks() {
    while (!atEnd() && isBlank(text_[at_])) ++at_;
  }
  void skipWhiteSpace() {
    while (!atEnd() && (isBlank(text_[at_]) || isLineBreak(text_[at_]))) ++at_;
  }
  void skipLine() {
    while (!atEnd() && !isLineBreak(text_[at_])) ++at_;
  }
  bool take(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // "export " before a key.
  void skipExport() {
    size_t start = at_;
    if (!take("export") || atEnd() || !isBlank(peek())) {
      at_ = start;
      return;
    }
    skipBlanks();
  }

  // A key, unquoted or in single quotes; nothing when there is none.
  std::optional<std::string> key() {
    if (peek() == '\'') {
      size_t close = text_.find('\'', at_ + 1);
      if (close == std::string_view::npos) return std::nullopt;
      std::string key(text_.substr(at_ + 1, close - at_ - 1));
      at_ = close + 1;
      return key;
    }
    size_t start = at_;
    while (!atEnd() && peek() != '=' && peek() != '#' && !isBlank(peek()) && !isLineBreak(peek())) {
      ++at_;
    }
    if (at_ == start) return std::nullopt;
    return std::string(text_.substr(start, at_ - start));
  }

  // The value after "=" and the blanks that follow it; nothing when a
  // quoted value has no closing quote.
  std::optional<std::string> value() {
    char quote = peek();
    if (quote == '\'' || quote == '"') return quoted(quote);
    size_t start = at_;
    skipLine();
    std::string_view part = text_.substr(start, at_ - start);
    // A comment starts at the first white space followed by "#".
    for (size_t i = 0; i < part.size(); ++i) {
      if (!isBlank(part[i])) continue;
      size_t after = i;
      while (after < part.size() && isBlank(part[after])) ++after;
      if (after < part.size() && part[after] == '#') {
        part = part.substr(0, i);
        break;
      }
      i = after - 1;
    }
    while (!part.empty() && isBlank(part.back())) part.remove_suffix(1);
    return std::string(part);
  }

  // After a value: blanks, a comment, the line's end. False when something
  // else follows, which makes the whole line one the reader cannot read.
  bool lineEnds() {
    skipBlanks();
    if (peek() == '#') skipLine();
    return atEnd() || isLineBreak(peek());
  }

 private:
  // A value in `quote`s: the quote itself is inside it only escaped. In
  // single quotes only \\ and \' are escapes; in double quotes also \" and
  // the control characters' \a \b \f \n \r \t \v.
  std::optional<std::string> quoted(char quote) {
    size_t i = at_ + 1;
    while (i < text_.size() && text_[i] != quote) {
      i += text_[i] == '\\' && i + 1 < text_.size() && text_[i + 1] == quote ? 2 : 1;
    }
    if (i >= text_.size()) return std::nullopt;
    std::string_view raw = text_.substr(at_ + 1, i - at_ - 1);
    at_ = i + 1;
    std::string value;
    for (size_t k = 0; k < raw.size(); ++k) {
      char next = k + 1 < raw.size() ? raw[k + 1] : '\0';
      std::optional<char> meant;
      if (raw[k] == '\\') meant = escaped(next, quote == '"');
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

}  // namespace

SettingsMap readDotEnv(std::string_view text) {
  SettingsMap values;
  Reader reader(text);
  for (reader.skipWhiteSpace(); !reader.atEnd(); reader.skipWhiteSpace()) {
    reader.skipExport();
    std::optional<std::string> key = reader.key();
    reader.skipBlanks();
    if (!key || !reader.take("=")) {
      // A comment, or a line that binds nothing.
      reader.skipLine();
      continue;
    }
    reader.skipBlanks();
    std::optional<std::string> value = reader.value();
    if (!value || !reader.lineEnds()) {
      reader.skipLine();
      continue;
    }
    values[*key] = std::move(*value);
  }
  return values;
}
