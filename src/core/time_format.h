// The two ways the launcher writes a local time.
#ifndef KESTREL_CORE_TIME_FORMAT_H_
#define KESTREL_CORE_TIME_FORMAT_H_

#include <string>

#include "platform/system.h"

// "HH:MM:SS", 24-hour clock.
std::string timeOfDay(const platform::LocalTime& t);

// "YYYY/MM/DD HH:MM:SS".
std::string dateAndTime(const platform::LocalTime& t);

#endif  // KESTREL_CORE_TIME_FORMAT_H_
