#include "core/time_format.h"

#include <gtest/gtest.h>

TEST(TimeFormatTest, PadsEveryField) {
  platform::LocalTime morning{2026, 3, 4, 9, 5, 7};
  EXPECT_EQ(timeOfDay(morning), "09:05:07");
  EXPECT_EQ(dateAndTime(morning), "2026/03/04 09:05:07");
  platform::LocalTime evening{2026, 12, 31, 23, 59, 59};
  EXPECT_EQ(timeOfDay(evening), "23:59:59");
  EXPECT_EQ(dateAndTime(evening), "2026/12/31 23:59:59");
}
