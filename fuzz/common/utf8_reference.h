// UTF-8 rules written out a second time, from the definition of the
// encoding rather than from the launcher's table of byte ranges, so that a
// mistake shared by the two would have to be made twice.
#ifndef KESTREL_FUZZ_COMMON_UTF8_REFERENCE_H_
#define KESTREL_FUZZ_COMMON_UTF8_REFERENCE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ref {

struct Decoded {
  uint32_t codePoint;
  size_t length;
};

// The character encoded at text[i], when the bytes there are a complete,
// shortest-form encoding of a Unicode scalar value.
inline std::optional<Decoded> decodeAt(std::string_view text, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  size_t length;
  uint32_t codePoint;
  if ((lead & 0x80) == 0) return Decoded{lead, 1};
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    codePoint = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    codePoint = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (text.size() - i < length) return std::nullopt;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
    codePoint = (codePoint << 6) | (byte(i + k) & 0x3F);
  }
  static constexpr uint32_t kSmallestOfLength[] = {0, 0, 0x80, 0x800, 0x10000};
  if (codePoint < kSmallestOfLength[length]) return std::nullopt;
  if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return std::nullopt;
  if (codePoint > 0x10FFFF) return std::nullopt;
  return Decoded{codePoint, length};
}

inline bool isValid(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    auto d = decodeAt(text, i);
    if (!d) return false;
    i += d->length;
  }
  return true;
}

// One U+FFFD for every byte at which no valid character starts.
inline std::string replaceInvalid(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (auto d = decodeAt(text, i)) {
      out.append(text.substr(i, d->length));
      i += d->length;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

// Unicode's White_Space property.
inline bool isWhiteSpace(uint32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004:
    case 0x2005: case 0x2006: case 0x2007: case 0x2008: case 0x2009:
    case 0x200A: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return false;
  }
}

// The length of the white-space character that ends `text`, or 0. A
// character is at most four bytes long, so only those are looked at.
inline size_t whiteSpaceAtEnd(std::string_view text) {
  for (size_t length = 1; length <= 4 && length <= text.size(); ++length) {
    size_t start = text.size() - length;
    auto d = decodeAt(text, start);
    if (d && d->length == length) return isWhiteSpace(d->codePoint) ? length : 0;
  }
  return 0;
}

inline size_t whiteSpaceAtStart(std::string_view text) {
  if (text.empty()) return 0;
  auto d = decodeAt(text, 0);
  return d && isWhiteSpace(d->codePoint) ? d->length : 0;
}

// Trimming as a reader of valid UTF-8 text is expected to do it.
inline std::string_view trim(std::string_view text) {
  while (size_t n = whiteSpaceAtStart(text)) text.remove_prefix(n);
  while (size_t n = whiteSpaceAtEnd(text)) text.remove_suffix(n);
  return text;
}

}  // namespace ref

#endif  // KESTREL_FUZZ_COMMON_UTF8_REFERENCE_H_
