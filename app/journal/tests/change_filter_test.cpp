#include "app/journal/change_filter.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/journal/tests/journal_fixture.hpp"

namespace morvalen::app::journal {
namespace {

using testing::make_order;

// "id:status" of each order, "-" for no id.
std::vector<std::string> labels(const std::vector<core::Order>& orders) {
  std::vector<std::string> out;
  for (const auto& o : orders)
    out.push_back(o.order_id.value_or("-") + ":" + o.status.value_or("-"));
  return out;
}

TEST(OrderChangeFilter, KeepsWhatChangedSinceTheLastReportOfEachOrder) {
  core::Order filled = make_order("2", std::nullopt, "WORKING");
  filled.filled_quantity = 40.0;
  struct Step {
    const char* account;
    std::vector<core::Order> report;
    std::vector<std::string> kept;
  };
  const Step steps[] = {
      // First reports of IBKR orders (no version) are all new.
      {"A",
       {make_order("1", std::nullopt), make_order("2", std::nullopt)},
       {"1:WORKING", "2:WORKING"}},
      // The same table again: nothing.
      {"A", {make_order("1", std::nullopt), make_order("2", std::nullopt)}, {}},
      // One field of one order changed: that order only.
      {"A", {make_order("1", std::nullopt), filled}, {"2:WORKING"}},
      {"A", {make_order("1", std::nullopt, "FILLED"), filled}, {"1:FILLED"}},
      // Back to an earlier form is a change too.
      {"A", {make_order("1", std::nullopt, "WORKING"), filled}, {"1:WORKING"}},
      // The same id in another account is another order.
      {"B", {make_order("1", std::nullopt, "WORKING")}, {"1:WORKING"}},
      // Orders with a version (DXtrade's) always pass, repeats included: the journal replaces
      // their row by id and version.
      {"A",
       {make_order("1", 1), make_order("1", 1), make_order("1", 2)},
       {"1:WORKING", "1:WORKING", "1:WORKING"}},
      {"A", {make_order("1", 1)}, {"1:WORKING"}},
      // Without an id there is nothing to compare with.
      {"A",
       {make_order(std::nullopt, std::nullopt), make_order(std::nullopt, std::nullopt)},
       {"-:WORKING", "-:WORKING"}},
      {"A", {}, {}},
  };
  OrderChangeFilter filter;
  int n = 0;
  for (const Step& step : steps) {
    EXPECT_EQ(labels(filter.changed(step.account, step.report)), step.kept) << "step " << n;
    ++n;
  }
}

TEST(OrderChangeFilter, AVersionedOrderDoesNotHideAnUnversionedOneOfTheSameId) {
  OrderChangeFilter filter;
  EXPECT_EQ(filter.changed("A", {make_order("7", std::nullopt)}).size(), 1u);
  EXPECT_EQ(filter.changed("A", {make_order("7", 3)}).size(), 1u);
  EXPECT_EQ(filter.changed("A", {make_order("7", std::nullopt)}).size(), 0u);
}

// A form counts as journalled once committed; one dropped unwritten passes again, and the
// comparison falls back to the last committed form.
TEST(OrderChangeFilter, ADroppedFormPassesAgainAndACommittedOneDoesNot) {
  const core::Order working = make_order("1", std::nullopt, "WORKING");
  const core::Order filled = make_order("1", std::nullopt, "FILLED");
  enum Op { Report, Commit, Drop };
  struct Step {
    Op op;
    core::Order order;
    bool kept;  // for a report: whether it passes
  };
  const Step steps[] = {
      {Report, working, true},
      {Report, working, false},  // waiting: it will be written
      {Commit, working, false},
      {Report, working, false},  // written
      {Report, filled, true},
      {Drop, filled, false},
      {Report, filled, true},  // the dropped form is not in the journal
      {Report, filled, false},
      {Drop, filled, false},
      {Report, working, false},  // back to the committed form: the journal's latest row
      {Report, filled, true},
      {Report, working, true},  // a later waiting form is what repeats are compared with
      {Commit, filled, false},  // the older one committed: WORKING still waits
      {Report, working, false},
      {Report, filled, true},
      {Drop, working, false},  // not the waiting form: nothing changes
      {Report, filled, false},
  };
  OrderChangeFilter filter;
  int n = 0;
  for (const Step& step : steps) {
    switch (step.op) {
      case Report:
        EXPECT_EQ(filter.changed("A", {step.order}).size(), step.kept ? 1u : 0u) << "step " << n;
        break;
      case Commit:
        filter.committed("A", {step.order});
        break;
      case Drop:
        filter.dropped("A", {step.order});
        break;
    }
    ++n;
  }
  // Versioned orders pass whatever was written or dropped.
  filter.committed("A", {make_order("2", 1)});
  EXPECT_EQ(filter.changed("A", {make_order("2", 1)}).size(), 1u);
}

}  // namespace
}  // namespace morvalen::app::journal
