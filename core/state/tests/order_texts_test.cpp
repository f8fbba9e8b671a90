#include "core/state/order_texts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "core/state/app_state_json.hpp"
#include "core/state/tests/fixtures.hpp"

namespace morvalen::core {
namespace {

using namespace fixtures;

std::vector<Order> day(int count) {
  std::vector<Order> out;
  for (int i = 0; i < count; ++i) {
    Order o = order("c" + std::to_string(i), std::to_string(i), i % 2 ? "AAPL" : "MSFT",
                    i % 3 ? "COMPLETED" : "WORKING");
    o.quantity = 100;
    o.filled_quantity = i % 3 ? 100.0 : 0.0;
    o.legs = std::vector<OrderLeg>{OrderLeg{"AAPL", "OPENING", 10.5, 1, 100, 0, 100, {}}};
    out.push_back(std::move(o));
  }
  return out;
}

std::string plain_text(const std::vector<Order>& orders) {
  std::string out;
  json::JsonWriter w(out);
  w.begin_array();
  for (const auto& o : orders)
    RecordKind<Order>::write(w, o);
  w.end_array();
  return out;
}

std::string kept_text(OrderTexts& texts, const std::vector<Order>& orders) {
  std::string out = "x";
  json::JsonWriter w(out);
  texts.write(w, orders);
  return out.substr(1);
}

struct Change {
  const char* name;
  std::function<void(std::vector<Order>&)> apply;
  std::size_t written;  // orders written afresh on the second call
};

// Each case: the first list written, then the changed one; the second text must be the one the
// plain writer gives, and only the changed orders are written afresh.
TEST(OrderTextsTest, ChangedListsWriteThePlainText) {
  const Change changes[] = {
      {"unchanged", [](auto&) {}, 0},
      {"one order's version", [](auto& l) { l[3].version = 7; }, 1},
      {"one leg's price", [](auto& l) { (*l[2].legs)[0].price = 10.75; }, 1},
      {"a field appears", [](auto& l) { l[4].reject_reason = "no"; }, 1},
      {"zero becomes minus zero", [](auto& l) { l[1].filled_quantity = -0.0; }, 1},
      {"an integral number becomes fractional", [](auto& l) { l[5].quantity = 100.5; }, 1},
      {"a number becomes NaN", [](auto& l) { l[6].limit_price = std::nan(""); }, 1},
      {"first order removed", [](auto& l) { l.erase(l.begin()); }, 0},
      {"last order removed", [](auto& l) { l.pop_back(); }, 0},
      {"order added on top", [](auto& l) { l.insert(l.begin(), day(21).back()); }, 1},
      {"order added at the end", [](auto& l) { l.push_back(day(22).back()); }, 1},
      {"two orders swapped", [](auto& l) { std::swap(l[7], l[8]); }, 1},
      {"list rotated by half", [](auto& l) { std::rotate(l.begin(), l.begin() + 10, l.end()); },
       20},
      {"list emptied", [](auto& l) { l.clear(); }, 0},
      {"one order twice", [](auto& l) { l.push_back(l[0]); }, 1},
      {"text with escapes", [](auto& l) { l[9].reject_reason = "\"\n\x01\xff"; }, 1},
      {"instrument data only",
       [](auto& l) {
         l[0].instruments = nlohmann::json{{"x", 1}};
       },
       1},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    std::vector<Order> list = day(20);
    OrderTexts texts;
    EXPECT_EQ(kept_text(texts, list), plain_text(list));
    EXPECT_EQ(texts.last_written(), list.size());
    c.apply(list);
    EXPECT_EQ(kept_text(texts, list), plain_text(list));
    EXPECT_EQ(texts.last_written(), c.written);
    // And once more unchanged: every text comes from the call before.
    EXPECT_EQ(kept_text(texts, list), plain_text(list));
    EXPECT_EQ(texts.last_written(), 0u);
  }
}

TEST(OrderTextsTest, MinusZeroAndZeroAreDifferentTexts) {
  Order a = order("c", "1", "AAPL", "WORKING");
  a.quantity = 0.0;
  Order b = a;
  b.quantity = -0.0;
  EXPECT_FALSE(same_order_text(a, b));
  EXPECT_TRUE(same_order_text(a, a));
  b.quantity = 0.0;
  EXPECT_TRUE(same_order_text(a, b));
  b.instruments = nlohmann::json{{"x", 0.0}};
  a.instruments = nlohmann::json{{"x", -0.0}};
  EXPECT_FALSE(same_order_text(a, b));
}

TEST(OrderTextsTest, StateTextEqualsThePlainOne) {
  AppState state = AppState::new_state();
  state.current_account = account("A");
  state.orders = day(50);
  OrderTexts texts;
  EXPECT_EQ(serialize_trading_state_payload(state, texts), serialize_trading_state_payload(state));
  state.orders[10].status = "CANCELED";
  state.status = "changed";
  EXPECT_EQ(serialize_trading_state_payload(state, texts), serialize_trading_state_payload(state));
  EXPECT_EQ(texts.last_written(), 1u);
  std::string out;
  json::JsonWriter w(out);
  write_app_state(w, state, texts);
  std::string plain;
  json::JsonWriter pw(plain);
  write_app_state(pw, state);
  EXPECT_EQ(out, plain);
}

}  // namespace
}  // namespace morvalen::core
