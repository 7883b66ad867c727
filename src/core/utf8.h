// UTF-8 validation, shared by everything that must hand out valid UTF-8.
#ifndef KESTREL_CORE_UTF8_H_
#define KESTREL_CORE_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

// The length of the valid UTF-8 sequence that starts at text[i], or 0 when
// the bytes there are not one: overlong forms, surrogates and code points
// above U+10FFFF are invalid.
size_t validUtf8SequenceLength(std::string_view text, size_t i);

// Appends `text` with every byte that does not start a valid sequence
// replaced by U+FFFD.
void appendValidUtf8(std::string* out, std::string_view text);

// `text` as one line that may be shown and logged, whoever wrote it: valid
// UTF-8, control characters (line breaks among them, which would make fake
// lines in a log) as blanks, cut to `maxCharacters` characters.
std::string oneLine(std::string_view text, size_t maxCharacters);

#endif  // KESTREL_CORE_UTF8_H_
