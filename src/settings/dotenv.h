// .env as the bots read it. They load it with python-dotenv, whose rules
// differ from settings.ini's: `KEY="value"` and `KEY='value'` lose their
// quotes, with \\ and \' (and in double quotes \" and \a \b \f \n \r \t \v)
// turned into what they stand for and line breaks inside the quotes kept; a
// backslash before a quote makes it part of the value, so a closing quote
// right after a backslash closes nothing unless no later quote does; an
// unquoted value ends at the first white space followed by "#"; `export `
// may stand before a key; a key alone on its line takes the key's value
// away; a line it cannot read gives nothing; ${NAME} anywhere in a value is
// replaced by a variable's value.
//
// The writer quotes a value only where such a reader would not give it back
// as it is, and refuses what no writing can carry, so that a bot gets every
// saved value exactly as typed.
#ifndef KESTREL_SETTINGS_DOTENV_H_
#define KESTREL_SETTINGS_DOTENV_H_

#include <optional>
#include <string>
#include <string_view>

#include "settings/settings_file.h"

// Each key and the value python-dotenv gives a bot for `text` (its ${NAME}
// left as written); a later key wins. Reads any bytes: what the launcher
// knows of a bot's secrets comes from here.
SettingsMap readDotEnv(std::string_view text);

// .env for `settings`: one line per entry, each ending with a line feed, "\n"
// alone for no entries. An entry is written "key=value" when a dotenv reader
// gives that back unchanged, and quoted otherwise. Returns nothing and the
// user's message in *error when a key or value cannot be written so that a
// bot reads it unchanged: a line feed, a NUL, bytes that are not UTF-8, a
// ${NAME}, a value ending in a backslash that needs quotes. An empty key,
// which no reader takes, is left out.
std::optional<std::string> formatDotEnv(const SettingsMap& settings, std::string* error);

#endif  // KESTREL_SETTINGS_DOTENV_H_
