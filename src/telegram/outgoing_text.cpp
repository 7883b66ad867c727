/*
 * Prepares text for sending in a fixed order: repair the UTF-8, mask the secrets, then measure and
 * cut. Masking comes before cutting because a secret cut in half would no longer be found. Lengths
 * are kept in three measures, bytes for positions, characters for lines and secrets, and UTF-16
 * units for whole messages.
 */
#include "telegram/outgoing_text.h"

#include <algorithm>

#include "core/utf8.h"

namespace {

constexpr size_t kShortestSecret = 6;
// Three bytes, but one character and one UTF-16 unit.
constexpr char kEllipsis[] = "\xE2\x80\xA6";

// The code units of the character whose first byte is `lead`, in valid
// UTF-8: two for a character beyond the Basic Multilingual Plane.
size_t unitsOf(unsigned char lead) { return lead >= 0xF0 ? 2 : 1; }

// Bytes of the form 10xxxxxx continue a character; any other byte starts one.
bool isLeadByte(unsigned char c) { return (c & 0xC0) != 0x80; }

size_t characters(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return isLeadByte(static_cast<unsigned char>(c));
  }));
}

// The longest prefix of valid UTF-8 `text` that holds at most `units` code
// units (or, with `countCharacters`, characters).
size_t prefixWithin(std::string_view text, size_t units, bool countCharacters) {
  size_t used = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!isLeadByte(c)) continue;
    size_t cost = countCharacters ? 1 : unitsOf(c);
    // `i` is the first byte of the character that does not fit, so the cut falls between
    // characters. With 5 units and four-byte emoji, two cost 4, the third would make 6, and the
    // result is 8.
    if (used + cost > units) return i;
    used += cost;
  }
  return text.size();
}

std::string cutLine(std::string text) {
  if (characters(text) <= kLineLimit) return text;
  text.resize(prefixWithin(text, kLineLimit, true));
  return text + kEllipsis;
}

}  // namespace

Secrets orderedSecrets(Secrets secrets) {
  std::erase_if(secrets, [](const std::string& s) { return characters(s) < kShortestSecret; });
  // Equal lengths are ordered by text, which puts duplicates side by side, as std::unique needs.
  std::sort(secrets.begin(), secrets.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  secrets.erase(std::unique(secrets.begin(), secrets.end()), secrets.end());
  return secrets;
}

Secrets secretsFrom(const std::function<std::string(const std::string& key)>& value) {
  Secrets secrets;
  for (const char* key : kSecretKeys) {
    std::string secret = value(key);
    if (std::string_view(key) == "BOT_TOKEN") {
      size_t colon = secret.find(':');
      if (colon != std::string::npos) secrets.push_back(secret.substr(colon + 1));
    }
    secrets.push_back(std::move(secret));
  }
  return orderedSecrets(std::move(secrets));
}

Secrets withSecret(Secrets secrets, std::string secret) {
  secrets.push_back(std::move(secret));
  return orderedSecrets(std::move(secrets));
}

std::string maskSecrets(std::string_view text, const Secrets& secrets) {
  std::string masked;
  masked.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // The nearest secret wins; of those that start there, the longest.
    size_t nearest = std::string_view::npos;
    size_t length = 0;
    // Needs the order orderedSecrets gives: the strict comparison keeps the first of those found
    // at one place, which is the longest. An empty secret would match with length 0 and stop `i`
    // from advancing.
    for (const std::string& secret : secrets) {
      size_t at = text.find(secret, i);
      if (at < nearest) {
        nearest = at;
        length = secret.size();
      }
    }
    if (nearest == std::string_view::npos) break;
    masked.append(text, i, nearest - i);
    masked += "***";
    // Continues behind the secret, so the inserted stars are not searched and two adjacent secrets
    // give six stars.
    i = nearest + length;
  }
  masked.append(text, i);
  return masked;
}

std::string cleanText(std::string_view text, const Secrets& secrets) {
  std::string valid;
  valid.reserve(text.size());
  appendValidUtf8(&valid, text);
  return maskSecrets(valid, secrets);
}

size_t utf16Length(std::string_view text) {
  size_t units = 0;
  for (char c : text) {
    if (isLeadByte(static_cast<unsigned char>(c))) units += unitsOf(static_cast<unsigned char>(c));
  }
  return units;
}

std::string fitText(std::string_view text, const Secrets& secrets, size_t limit) {
  std::string clean = cleanText(text, secrets);
  if (utf16Length(clean) <= limit) return clean;
  // Leaves one unit for the ellipsis, so `limit` must be at least 1. At 6, "abcdefg" keeps five
  // letters.
  clean.resize(prefixWithin(clean, limit - 1, false));
  return clean + kEllipsis;
}

std::string withLines(std::string_view text, std::string_view heading,
                      const std::vector<std::string>& lines, const Secrets& secrets,
                      size_t limit, size_t* shown) {
  std::string whole = cleanText(text, secrets);
  std::string head = cleanText(heading, secrets);
  size_t used = utf16Length(whole) + utf16Length(head);
  std::vector<std::string> kept;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    std::string cut = cutLine(cleanText(*line, secrets));
    size_t units = 1 + utf16Length(cut);  // with its line feed
    // Stops instead of trying older, shorter lines, so the lines shown have no gap. With "h", ":"
    // and a limit of 12, "three" brings 2 to 8, "two" makes 12, and "one" would make 16.
    if (used + units > limit) break;
    used += units;
    kept.push_back(std::move(cut));
  }
  if (shown) *shown = kept.size();
  // The text itself is not cut here, even when it alone passes `limit`.
  if (kept.empty()) return whole;
  whole += head;
  // `kept` runs from newest to oldest, so it is walked backwards.
  for (auto line = kept.rbegin(); line != kept.rend(); ++line) whole += "\n" + *line;
  return whole;
}
