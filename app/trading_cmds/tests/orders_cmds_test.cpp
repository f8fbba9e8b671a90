// The order commands against the fake broker.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <limits>
#include <sstream>

#include "app/journal/journal_queue.hpp"
#include "app/journal/journal_sender.hpp"
#include "app/trading/lifecycle.hpp"
#include "app/trading/refresh.hpp"
#include "app/trading_cmds/tests/cmds_fixture.hpp"
#include "core/debug_log/debug_log.hpp"

namespace morvalen::app::trading_cmds::test {
namespace {

// A number as the fake broker records it.
std::string num(double v) {
  // Seventeen significant digits are enough to tell any two doubles apart. Trailing zeros are not
  // printed, so 100 gives "100" and 0.5 gives "0.5", while 0.4 gives 0.40000000000000002; that is
  // why expected values for such numbers go through this function.
  std::ostringstream out;
  out.precision(17);
  out << v;
  return out.str();
}

// Adds nothing to the shared fixture; it gives the order tests a suite name of their own.
class OrdersTest : public CmdsTest {};

// Builds a DAY order without a stop price. The defaults make a market order for 100, so a test
// spells out just the values it is about.
PlaceOrderArgs order(std::string symbol, std::string side, double qty = 100,
                     std::string type = "MARKET", std::optional<double> price = std::nullopt) {
  return PlaceOrderArgs{
      std::move(symbol), std::move(side), std::move(type), qty, price, std::nullopt, "DAY"};
}

TEST_F(OrdersTest, PlaceOrderWorksOutTheClosingEffect) {
  auto broker = connect();
  broker->script.place_order.always(std::string("Order placed"));
  // One long and one short position, so both closing directions can be tried. Only AAPL has an
  // instrument, which leaves TSLA without an id to send.
  app().positions = {position("AAPL", 100), position("TSLA", -5)};
  app().instruments = {instrument("AAPL", "42")};

  // The fake broker records its arguments as text, so an absent effect or id is expected as the
  // word "None".
  struct Case {
    PlaceOrderArgs args;
    std::string effect, id;
  };
  // An order closes when its side is opposite to the sign of the held quantity: SELL against +100,
  // BUY against -5. The symbol matches in any letter case, but the side must be in capitals, so
  // "sell" gets no effect. With no position, as for IBM, there is nothing to close.
  const Case cases[] = {
      {order("aapl", "SELL"), "CLOSING", "42"},
      {order("AAPL", "SELL", 500), "CLOSING", "42"},  // larger than the position: still closing
      {order("AAPL", "sell"), "None", "42"},
      {order("AAPL", "BUY"), "None", "42"},
      {order("TSLA", "BUY"), "CLOSING", "None"},
      {order("TSLA", "SELL"), "None", "None"},
      {order("IBM", "SELL"), "None", "None"},
  };
  for (const auto& c : cases) {
    auto r = run(place_order(ctx, c.args));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "Order placed");
    const BrokerCall call = broker->calls_of("place_order").back();
    // Symbol and side are compared with the caller's own text: "aapl" finds the AAPL position and
    // its id 42, yet goes to the broker as typed.
    EXPECT_EQ(call.args,
              (std::vector<std::string>{c.args.symbol, c.args.side, "MARKET", num(c.args.quantity),
                                        "None", "None", "DAY", c.effect, c.id}))
        << c.args.symbol << " " << c.args.side;
  }
}

TEST_F(OrdersTest, PlaceOrderPassesPricesAndRefusesBadValues) {
  auto broker = connect();
  PlaceOrderArgs limit{"AAPL", "BUY", "STOP_LIMIT", 0.5, 187.25, 187.0, "GTC"};
  ASSERT_TRUE(run(place_order(ctx, limit)));
  // The fractional quantity and both prices go through unrounded, limit before stop. Nothing is
  // held and no instrument is known, hence the two "None" at the end.
  EXPECT_EQ(broker->calls_of("place_order").back().args,
            (std::vector<std::string>{"AAPL", "BUY", "STOP_LIMIT", "0.5", "187.25", "187", "GTC",
                                      "None", "None"}));

  const std::pair<PlaceOrderArgs, std::string> refused[] = {
      {order("AAPL", "BUY", 0), "Quantity must be a number above 0"},
      {order("AAPL", "BUY", 10, "LIMIT"), "LIMIT order needs a price"},
  };
  for (const auto& [args, error] : refused) {
    auto r = run(place_order(ctx, args));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), error);
  }
  // Still the one call from the accepted order, so both refusals happened before the broker was
  // reached.
  EXPECT_EQ(broker->call_count("place_order"), 1u);
}

TEST_F(OrdersTest, PlaceOrderWritesItsDebugLineEvenWhenNotConnected) {
  const fs::path log = root / "debug.log";
  // This setting belongs to the process and not to the fixture, so it is switched off again before
  // the first ASSERT, which could leave the test early.
  core::set_debug_log_file(log, true);
  auto r = run(place_order(ctx, order("aapl", "BUY", 100, "LIMIT", 187.0)));
  PlaceOrderArgs half{"MSFT", "SELL", "MARKET", 0.5, std::nullopt, std::nullopt, "DAY"};
  auto r2 = run(place_order(ctx, half));
  core::set_debug_log_enabled(false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not connected");
  EXPECT_EQ(r2.error(), "Not connected");
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  // The line is present although the command failed, so it is written before the connection is
  // checked. A whole quantity prints without decimals, as 100, but a price keeps one, as 187.0.
  EXPECT_NE(text.str().find("[order] place_order: symbol=aapl side=BUY type=LIMIT qty=100 "
                            "price=Some(187.0) stop=None tif=DAY"),
            std::string::npos)
      << text.str();
  EXPECT_NE(text.str().find("qty=0.5 price=None stop=None tif=DAY"), std::string::npos);
}

TEST_F(OrdersTest, CloseSymbolPositionSizesTheOrder) {
  auto broker = connect();
  broker->script.place_order.always(std::string("ok"));
  // The signs decide the side of the closing order. The third position has no symbol and must be
  // found through its other name, IBM.
  app().positions = {position("MSFT", -30), position("AAPL", 101), position(std::nullopt, 3, "IBM"),
                     position("FRAC", 0.4)};
  app().instruments = {instrument("AAPL", "7")};
  struct Case {
    std::string symbol;
    double fraction;
    std::optional<double> price;
    std::vector<std::string> args;
  };
  // The order size is the held quantity times the fraction, made whole: 30 * 0.5 = 15, 101 * 0.5 =
  // 50.5 goes out as 51, and 3 * 0.25 = 0.75 as 1. FRAC holds less than one share, and half of it,
  // 0.2, goes out as the full 0.4, never more than is held. A given price makes the order LIMIT,
  // otherwise it is MARKET.
  const Case cases[] = {
      {"msft",
       0.5,
       std::nullopt,
       {"MSFT", "BUY", "MARKET", "15", "None", "None", "DAY", "CLOSING", "None"}},
      {"AAPL", 0.5, 10.5, {"AAPL", "SELL", "LIMIT", "51", "10.5", "None", "DAY", "CLOSING", "7"}},
      {"AAPL",
       1,
       std::nullopt,
       {"AAPL", "SELL", "MARKET", "101", "None", "None", "DAY", "CLOSING", "7"}},
      {"ibm",
       0.25,
       std::nullopt,
       {"IBM", "SELL", "MARKET", "1", "None", "None", "DAY", "CLOSING", "None"}},
      {"FRAC",
       0.5,
       std::nullopt,
       {"FRAC", "SELL", "MARKET", num(0.4), "None", "None", "DAY", "CLOSING", "None"}},
  };
  for (const auto& c : cases) {
    auto r = run(close_symbol_position(ctx, c.symbol, c.fraction, c.price));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(broker->calls_of("place_order").back().args, c.args) << c.symbol;
  }
}

TEST_F(OrdersTest, CloseSymbolPositionErrors) {
  // No trading state: not connected, even with a broker.
  auto broker = connect();
  // Runs before the first app() call on purpose, since that call is what brings the trading state
  // into being.
  auto r = run(close_symbol_position(ctx, "AAPL", 1, std::nullopt));
  EXPECT_EQ(r.error(), "Not connected");

  // A quantity of 0 and a missing quantity must both be refused with the same text, as neither
  // gives a size or a side.
  app().positions = {position("ZERO", 0), position("NONE", std::nullopt)};
  // The messages repeat the symbol as the caller typed it, so "zero" finds ZERO but is still
  // reported in lower case.
  EXPECT_EQ(run(close_symbol_position(ctx, "tsla", 1, std::nullopt)).error(),
            "No position found for tsla");
  EXPECT_EQ(run(close_symbol_position(ctx, "zero", 1, std::nullopt)).error(),
            "Position for zero has zero quantity");
  EXPECT_EQ(run(close_symbol_position(ctx, "NONE", 1, std::nullopt)).error(),
            "Position for NONE has zero quantity");
  // A limit close is never priced from a figure that is not finite.
  app().positions.push_back(position("AAPL", 5));
  for (double price :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity()})
    EXPECT_EQ(run(close_symbol_position(ctx, "AAPL", 1, price)).error(),
              "Price must be a finite number");
  // Every refusal so far came before the broker; a single call here would mean that an order went
  // out on bad input.
  EXPECT_EQ(broker->call_count("place_order"), 0u);

  *state->broker.blocking_lock() = nullptr;
  // The position is valid this time, so only the missing broker can explain the error.
  app().positions = {position("AAPL", 5)};
  EXPECT_EQ(run(close_symbol_position(ctx, "AAPL", 1, std::nullopt)).error(), "Not connected");
}

TEST_F(OrdersTest, CancelAndClosePosition) {
  // No broker decides first, even without an account.
  EXPECT_EQ(run(cancel_order(ctx, "chain-1")).error(), "Not connected");
  EXPECT_EQ(run(close_position(ctx, "P1", "AAPL")).error(), "Not connected");

  auto broker = connect();
  // A broker is present but there is no trading state yet. The bare app() call below creates one
  // without a current account, and the answer must stay the same.
  EXPECT_EQ(run(cancel_order(ctx, "chain-1")).error(), "No account ID available");
  app();
  EXPECT_EQ(run(cancel_order(ctx, "chain-1")).error(), "No account ID available");
  EXPECT_EQ(broker->call_count("cancel_order"), 0u);

  app().current_account = account("ACC-1", true);
  broker->script.cancel_order.then(std::string("cancelled"));
  EXPECT_EQ(*run(cancel_order(ctx, "chain-1")), "cancelled");
  // The account comes from the trading state and goes first; the caller supplies just the chain
  // id.
  EXPECT_EQ(broker->calls_of("cancel_order").back().args,
            (std::vector<std::string>{"ACC-1", "chain-1"}));

  broker->script.close_position.then(std::string("closed"));
  EXPECT_EQ(*run(close_position(ctx, "p code", "aapl")), "closed");
  // The position code, with its space, and the lower-case symbol are passed on unchanged, and no
  // account is added.
  EXPECT_EQ(broker->calls_of("close_position").back().args,
            (std::vector<std::string>{"p code", "aapl"}));
}

TEST_F(OrdersTest, BrokerFailuresComeBackAsTheirText) {
  auto broker = connect();
  // The account and the position are needed so that cancel and close get past their own checks and
  // reach the failing broker.
  app().current_account = account("A", true);
  app().positions = {position("AAPL", 1)};
  const auto failure = core::BrokerError::http("order refused");
  broker->script.place_order.always(err(failure));
  broker->script.cancel_order.always(err(failure));
  broker->script.close_position.then_throw("broker crashed");

  EXPECT_EQ(run(place_order(ctx, order("AAPL", "BUY"))).error(), failure.display());
  EXPECT_EQ(run(close_symbol_position(ctx, "AAPL", 1, std::nullopt)).error(), failure.display());
  EXPECT_EQ(run(cancel_order(ctx, "c")).error(), failure.display());
  // An exception thrown in the broker call comes back as an error text with a prefix; a
  // BrokerError, as in the lines above, comes back as its bare display text.
  EXPECT_EQ(run(close_position(ctx, "p", "s")).error(), "Task join error: broker crashed");
}

// A journal that holds all it may and is never written: a refresh hands it the broker's
// orders while the order commands run, and neither they nor the disconnect wait for it.
TEST_F(OrdersTest, AFullJournalThatIsNeverWrittenHoldsUpNoOrderCommand) {
  using namespace std::chrono_literals;
  auto broker = connect();
  broker->script.place_order.always(std::string("Order placed"));
  broker->script.cancel_order.always(std::string("cancelled"));
  auto open_order = [](std::string id) {
    core::Order o;
    o.order_id = std::move(id);
    o.status = "WORKING";
    return o;
  };
  // Two orders in one answer, so that the refresh pushes a single batch of two rows on to the full
  // journal.
  broker->script.get_orders.always(std::vector<core::Order>{open_order("R1"), open_order("R2")});
  // The refresh lays the broker's positions over the state: the same ones, for the close.
  broker->script.get_positions.always(std::vector<core::Position>{position("AAPL", 100)});
  app().current_account = account("ACC", true);
  app().positions = {position("AAPL", 100)};
  // The test keeps its own pointer to the queue, so it can still look inside after the disconnect.
  // No writer is started here, so nothing drains the rows.
  auto queue = std::make_shared<journal::JournalQueue>(journal::JournalLimits{.held_rows = 2});
  *state->order_log_tx.blocking_lock() = journal::JournalSender(queue);
  for (const char* id : {"1", "2", "3"})
    queue->push("ACC", {open_order(id)});
  ASSERT_EQ(queue->held_rows(), 3u);  // two at the bound, and the newest

  ::testing::internal::CaptureStderr();
  // The hold has to be set before the refresh is spawned, or the refresh could run through
  // get_orders too early. Waiting for the call and then releasing it lets the refresh go on to the
  // journal while the commands below run.
  broker->hold("get_orders");
  auto refresh = rt::spawn(runtime, trading::refresh_trading_state(ctx));
  ASSERT_TRUE(broker->wait_for_calls("get_orders", 1));
  broker->release("get_orders");
  // Each answers well within the time a test task is given; before, they waited for good.
  auto placed = rt::testing::run(runtime, place_order(ctx, order("AAPL", "BUY")), 5s);
  auto closed = rt::testing::run(runtime, close_symbol_position(ctx, "AAPL", 1, std::nullopt), 5s);
  auto cancelled = rt::testing::run(runtime, cancel_order(ctx, "chain-1"), 5s);
  // An empty result means that the refresh did not finish in five seconds; the value inside is its
  // own outcome and is checked separately.
  auto refreshed = refresh.wait_for(5s);
  ASSERT_TRUE(refreshed);
  EXPECT_TRUE(*refreshed);
  EXPECT_TRUE(rt::testing::run(runtime, trading::disconnect_broker(ctx), 5s));
  const std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(placed.value_or(""), "Order placed");
  EXPECT_EQ(closed.value_or(""), "Order placed");
  EXPECT_EQ(cancelled.value_or(""), "cancelled");
  // Two calls, because closing by symbol also goes out through place_order.
  EXPECT_EQ(broker->call_count("place_order"), 2u);
  EXPECT_EQ(broker->call_count("cancel_order"), 1u);
  // The refresh's orders took the place of the oldest ones held, with the journal's lines.
  EXPECT_EQ(queue->held_rows(), 4u);
  // Rows "1", "2" and "3" were held when R1 and R2 arrived. Dropping "1" leaves two older rows,
  // which is the bound, and the newest batch comes on top: 2 + 2 = 4 held and 1 dropped.
  EXPECT_NE(log.find("[order-logger] dropped 1 rows that could not be written\n"),
            std::string::npos)
      << log;
  journal::JournalQueue::Work held = queue->next();
  // Rows stay in the batches they were pushed in, oldest first: "2", then "3", then R1 with R2.
  // That makes three batches for four rows.
  ASSERT_EQ(held.batches.size(), 3u);
  EXPECT_EQ(held.batches[0]->orders, std::vector<core::Order>{open_order("2")});
  EXPECT_EQ(held.batches[2]->orders,
            (std::vector<core::Order>{open_order("R1"), open_order("R2")}));
  EXPECT_TRUE(held.stopping);  // the disconnect asked the journal to end
}

}  // namespace
}  // namespace morvalen::app::trading_cmds::test
