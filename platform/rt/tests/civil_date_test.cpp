#include "platform/rt/civil_date.hpp"

#include <gtest/gtest.h>

namespace morvalen::rt {
namespace {

struct Day {
  std::int64_t y;
  unsigned m, d;
  std::int64_t days;
};

const Day kDays[] = {
    {1970, 1, 1, 0},         {1969, 12, 31, -1},         {2000, 2, 29, 11016},
    {2000, 3, 1, 11017},     {1900, 3, 1, -25508},       {2024, 12, 31, 20088},
    {1, 1, 1, -719162},      {0, 3, 1, -719468},         {-1, 12, 31, -719529},
    {9999, 12, 31, 2932896}, {-262143, 1, 1, -96465292}, {262142, 12, 31, 95026236},
};

TEST(CivilDate, BothWaysTable) {
  for (const Day& c : kDays) {
    SCOPED_TRACE(c.days);
    EXPECT_EQ(days_from_civil(c.y, c.m, c.d), c.days);
    std::int64_t y = 0;
    unsigned m = 0, d = 0;
    civil_from_days(c.days, y, m, d);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(d, c.d);
  }
}

}  // namespace
}  // namespace morvalen::rt
