// The values a bot gets from .env: the bots load it with a dotenv reader
// (python-dotenv), which reads a line otherwise than the launcher does. It
// takes `KEY="value"` and `KEY='value'` without the quotes, with escapes
// such as \" or \n turned into what they stand for and line breaks inside
// the quotes kept; it allows `export ` before a key; and it cuts an unquoted
// value at the first white space followed by "#". A line it cannot read
// gives nothing.
//
// What a value holds is what a bot may print: the launcher reads the files
// this way too to know every secret a bot may hold.
#ifndef KESTREL_SETTINGS_DOTENV_H_
#define KESTREL_SETTINGS_DOTENV_H_

#include <string_view>

#include "settings/settings_file.h"

// Each key and the value a dotenv reader gives a bot for `text`; a later
// key wins.
SettingsMap readDotEnv(std::string_view text);

#endif  // KESTREL_SETTINGS_DOTENV_H_
