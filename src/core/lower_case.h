// Letters A to Z made lower-case, for names that compare without regard to
// case: HTTP header values, query parameters, Windows paths and keys.
// Bytes beyond ASCII stay as they are, so UTF-8 text passes unchanged.
#ifndef KESTREL_CORE_LOWER_CASE_H_
#define KESTREL_CORE_LOWER_CASE_H_

#include <string>
#include <string_view>

std::string lowerCase(std::string_view text);

#endif  // KESTREL_CORE_LOWER_CASE_H_
