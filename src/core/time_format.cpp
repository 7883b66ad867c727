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
