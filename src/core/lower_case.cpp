#include "core/lower_case.h"

std::string lowerCase(std::string_view text) {
  // Not std::tolower, whose answer for bytes beyond ASCII depends on the
  // locale.
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}
