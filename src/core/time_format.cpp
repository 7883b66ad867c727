/*
 * Formats the fields of a local time with zero padding; the time is taken as given, with no
 * conversion between zones.
 */
#include "core/time_format.h"

#include <cstdio>

std::string timeOfDay(const platform::LocalTime& t) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute,
                t.second);
  return text;
}

std::string dateAndTime(const platform::LocalTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d ", t.year, t.month, t.day);
  return text + timeOfDay(t);
}

std::string isoLocalTime(const platform::LocalTime& t) {
  int offset = t.utcOffsetSeconds;
  char sign = offset < 0 ? '-' : '+';
  // The sign is kept apart because division and remainder of a negative offset would each carry a
  // minus: -12600 becomes '-' and 12600, giving 3 hours and 210 % 60 = 30 minutes, "-03:30".
  if (offset < 0) offset = -offset;
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.year, t.month,
                t.day, t.hour, t.minute, t.second, sign, offset / 3600, offset / 60 % 60);
  return text;
}
