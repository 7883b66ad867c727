// Whole numbers as people type them into a file or an environment variable.
#ifndef KESTREL_CORE_WHOLE_NUMBER_H_
#define KESTREL_CORE_WHOLE_NUMBER_H_

#include <cstdint>
#include <optional>
#include <string_view>

// The number `text` spells in decimal digits alone, when it is at most
// `max`; nothing for anything else: empty, a sign, a blank, a point, a
// unit, or a number above `max`.
std::optional<uint64_t> parseWholeNumber(std::string_view text, uint64_t max);

#endif  // KESTREL_CORE_WHOLE_NUMBER_H_
