// The settings handler: GET hands out the stored settings, POST replaces
// them whole and rewrites both files, any other method does nothing.
#ifndef KESTREL_SETTINGS_SETTINGS_ENDPOINT_H_
#define KESTREL_SETTINGS_SETTINGS_ENDPOINT_H_

#include <optional>
#include <string>
#include <string_view>

#include "core/activity_log.h"
#include "core/http_types.h"
#include "settings/settings_file.h"

// Reads a POST body: one JSON value (anything after it ignored) that must be
// an object of string values, duplicate keys keeping the last value. Keys and
// values that would change what the files say are refused: a key holding
// "=", CR, LF or NUL or starting with "#" or ";" after trimming, a value
// holding CR, LF or NUL, and settings that .env cannot carry to the bots as
// they are (dotEnvFor). Returns nothing and the user's message in *error
// when the body is refused.
std::optional<SettingsMap> readSettingsBody(std::string_view body,
                                            std::string* error);

// GET: the stored settings; POST: replaces them with the body's and logs
// it; any other method: nothing.
Reply apiSettings(SettingsFiles& files, ActivityLog& log, const Request& request);

#endif  // KESTREL_SETTINGS_SETTINGS_ENDPOINT_H_
