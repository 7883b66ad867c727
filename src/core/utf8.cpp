/*
 * Checks UTF-8 one sequence at a time and builds two cleaners on that check. appendValidUtf8
 * copies valid sequences and replaces the rest; oneLine runs it first, so its own loop can rely on
 * whole, valid sequences when it counts characters and blanks controls.
 */
#include "core/utf8.h"

size_t validUtf8SequenceLength(std::string_view text, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;   // overlong
    if (c == 0xED) high = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;   // overlong
    if (c == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  // Comes before the reads below, which would otherwise pass the end of a text cut inside a
  // sequence.
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  return length;
}

void appendValidUtf8(std::string* out, std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // Runs of ASCII, the common case, are copied whole.
    size_t start = i;
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    out->append(text, start, i - start);
    if (i == text.size()) return;
    size_t length = validUtf8SequenceLength(text, i);
    if (length == 0) {
      out->append("\xEF\xBF\xBD");
      // Only one byte is skipped, so a valid character right after a broken sequence survives: E2
      // 82 41 becomes two U+FFFD and then "A".
      ++i;
    } else {
      out->append(text, i, length);
      i += length;
    }
  }
}

std::string oneLine(std::string_view text, size_t maxCharacters) {
  std::string valid;
  appendValidUtf8(&valid, text);
  std::string clean;
  size_t characters = 0;
  for (size_t i = 0; i < valid.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(valid[i]);
    bool lead = (c & 0xC0) != 0x80;
    // Characters are counted at their first byte, so the cut falls between characters and the last
    // one kept has all its bytes. A replaced byte counts as one character.
    if (lead && ++characters > maxCharacters) break;
    // C0 controls and DEL; C1 controls are two bytes, U+0080 to U+009F.
    if (c < 0x20 || c == 0x7F) {
      clean += ' ';
    } else if (c == 0xC2 && static_cast<unsigned char>(valid[i + 1]) < 0xA0) {
      clean += ' ';
      // Skips the second byte, so that a two-byte control such as C2 85 gives one blank.
      ++i;
    } else {
      clean += valid[i];
    }
  }
  return clean;
}
