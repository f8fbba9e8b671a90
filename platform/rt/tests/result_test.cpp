#include "platform/rt/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace morvalen {
namespace {

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9')
    return err(std::string("not a digit: ") + c);
  return c - '0';
}

TEST(Result, CarriesValueOrError) {
  auto good = parse_digit('7');
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, 7);
  auto bad = parse_digit('x');
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "not a digit: x");
  EXPECT_EQ(bad.value_or(-1), -1);
}

TEST(Result, MoveOnlyValuesAndVoid) {
  Result<std::unique_ptr<int>> p = std::make_unique<int>(3);
  ASSERT_TRUE(p);
  std::unique_ptr<int> taken = std::move(p).value();
  EXPECT_EQ(*taken, 3);

  Result<void> ok;
  EXPECT_TRUE(ok);
  Result<void> failed = err("closed");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "closed");
}

}  // namespace
}  // namespace morvalen
