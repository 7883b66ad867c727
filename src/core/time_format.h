// The ways the launcher writes a local time.
#ifndef KESTREL_CORE_TIME_FORMAT_H_
#define KESTREL_CORE_TIME_FORMAT_H_

#include <string>

#include "platform/system.h"

// "HH:MM:SS", 24-hour clock.
std::string timeOfDay(const platform::LocalTime& t);

// "YYYY/MM/DD HH:MM:SS".
std::string dateAndTime(const platform::LocalTime& t);

// ISO 8601 to the second with the offset from UTC, never "Z", so that a
// reader sees the local time the user saw: "YYYY-MM-DDTHH:MM:SS+07:00".
std::string isoLocalTime(const platform::LocalTime& t);

#endif  // KESTREL_CORE_TIME_FORMAT_H_
