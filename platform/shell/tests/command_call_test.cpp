/*
 * Checks that a Responder and its copies share one answer: the first resolve or reject is
 * delivered, a later one is ignored, and a call whose last copy goes unanswered still delivers an
 * error.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/shell/command_call.hpp"

namespace morvalen::shell {
namespace {

TEST(Responder, AnswersOnceAndAnswersADroppedCall) {
  std::vector<CommandAnswer> got;
  {
    Responder r([&](CommandAnswer a) { got.push_back(std::move(a)); });
    Responder copy = r;
    copy.resolve("1");
    r.reject("late");
    EXPECT_TRUE(r.answered());
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(*got[0], "1");

  got.clear();
  {
    Responder dropped([&](CommandAnswer a) { got.push_back(std::move(a)); });
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0]);
  EXPECT_EQ(got[0].error(), "Command dropped without an answer");
}

}  // namespace
}  // namespace morvalen::shell
