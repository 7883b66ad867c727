/*
 * Pins the exact text of the three time formats, including single-digit fields and offsets on both
 * sides of UTC.
 */
#include "core/time_format.h"

#include <gtest/gtest.h>

TEST(TimeFormatTest, PadsEveryField) {
  // The offset is left out because neither format tested here reads it.
  platform::LocalTime morning{2026, 3, 4, 9, 5, 7};
  EXPECT_EQ(timeOfDay(morning), "09:05:07");
  EXPECT_EQ(dateAndTime(morning), "2026/03/04 09:05:07");
  platform::LocalTime evening{2026, 12, 31, 23, 59, 59};
  EXPECT_EQ(timeOfDay(evening), "23:59:59");
  EXPECT_EQ(dateAndTime(evening), "2026/12/31 23:59:59");
}

TEST(TimeFormatTest, IsoLocalTimeCarriesItsOffset) {
  // Zero must print as "+00:00", and the offsets with 30 and 45 minutes catch a format that
  // handles whole hours only.
  struct Case {
    platform::LocalTime time;
    const char* text;
  } cases[] = {
      {{2026, 12, 16, 8, 0, 1, 7 * 3600}, "2026-12-16T08:00:01+07:00"},
      {{2026, 1, 2, 3, 4, 5, 0}, "2026-01-02T03:04:05+00:00"},
      {{2026, 7, 1, 23, 59, 59, -(3 * 3600 + 30 * 60)}, "2026-07-01T23:59:59-03:30"},
      {{2026, 7, 1, 12, 0, 0, 5 * 3600 + 45 * 60}, "2026-07-01T12:00:00+05:45"},
  };
  for (const Case& c : cases) EXPECT_EQ(isoLocalTime(c.time), c.text);
}
