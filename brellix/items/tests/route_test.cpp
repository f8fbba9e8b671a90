#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "brellix/book/order_book.hpp"
#include "brellix/items/client_handle.hpp"
#include "brellix/items/route.hpp"

namespace brellix {
namespace {

namespace asio = boost::asio;

// Drains whatever a receiver holds right now.
template <class T>
std::vector<T> drain(ItemReceiver<T>& rx) {
  std::vector<T> out;
  while (auto item = rx.try_recv())
    out.push_back(std::move(*item));
  return out;
}

class Route : public ::testing::Test {
 protected:
  // Starts routing of one message; the result is set once it completes.
  void start(L2Message message) {
    result_.reset();
    asio::co_spawn(
        io_,
        route_l2_message(std::move(message), c_.ends.depth_tx, c_.ends.trades_tx, c_.ends.volume_tx,
                         c_.ends.company_info_tx, c_.ends.depth_status_tx, c_.ends.luld_tx),
        [this](std::exception_ptr e, bool gone) {
          if (e)
            std::rethrow_exception(e);
          result_ = gone;
        });
    io_.restart();
    io_.poll();
  }
  std::optional<bool> route(L2Message message) {
    start(std::move(message));
    return result_;
  }

  asio::io_context io_;
  DepthClientChannels c_ = new_depth_client_channels();
  std::optional<bool> result_;
};

const L2Depth kDepth{"AAPL", 3, 1, "bid", 189.25, 300, "NSDQ"};

TEST_F(Route, EachKindToItsChannel) {
  EXPECT_EQ(route(kDepth), false);
  EXPECT_EQ(route(L2Trade{"AAPL", "09:30:00", 189.5, 100, ""}), false);
  EXPECT_EQ(route(L2RtVolume{"AAPL", 5000.0, 189.2}), false);
  EXPECT_EQ(route(L2ContractInfo{"AAPL", "Apple Inc.", "Technology", "Computers"}), false);
  EXPECT_EQ(route(L2DepthStatus{"AAPL", "Depth feed delayed"}), false);
  EXPECT_EQ(route(L2Luld{"AAPL", 200.5, 180.25, "A"}), false);

  EXPECT_EQ(drain(c_.handle.depth_rx),
            (std::vector<BookLevelUpdate>{
                {"NSDQ", 189.25, 300, 3, BookSide::kBid, BookOperation::kUpdate}}));
  EXPECT_EQ(drain(c_.handle.trades_rx), (std::vector<TradePrint>{{"09:30:00", "", 189.5, 100}}));
  EXPECT_EQ(drain(c_.handle.volume_rx), (std::vector<VolumeUpdate>{{5000.0, 189.2}}));
  EXPECT_EQ(drain(c_.handle.company_info_rx),
            (std::vector<CompanyInfoData>{{"Apple Inc.", "Technology", "Computers"}}));
  EXPECT_EQ(drain(c_.handle.depth_status_rx), (std::vector<std::string>{"Depth feed delayed"}));
  EXPECT_EQ(drain(c_.handle.luld_rx), (std::vector<LuldBands>{{200.5, 180.25}}));
}

TEST_F(Route, SnapshotIsBidsThenAsksAllInserts) {
  const SnapshotEntry b1{0, "bid", 10.0, 300, "A"}, b2{1, "bid", 9.99, 500, "B"};
  const SnapshotEntry a1{0, "ask", 10.01, 200, "C"}, odd{5, "bid", 9.5, 1, "D"};
  EXPECT_EQ(route(L2Snapshot{"AAPL", {b1, b2}, {a1, odd}}), false);
  EXPECT_EQ(drain(c_.handle.depth_rx),
            (std::vector<BookLevelUpdate>{
                {"A", 10.0, 300, 0, BookSide::kBid, BookOperation::kInsert},
                {"B", 9.99, 500, 1, BookSide::kBid, BookOperation::kInsert},
                {"C", 10.01, 200, 0, BookSide::kAsk, BookOperation::kInsert},
                {"D", 9.5, 1, 5, BookSide::kBid, BookOperation::kInsert}}));  // its own side
}

// A snapshot clears nothing: its inserts land on top of the rows already in the book.
TEST_F(Route, SnapshotAfterUpdatesAddsToTheBook) {
  OrderBook book = new_order_book("AAPL");
  EXPECT_EQ(route(L2Depth{"AAPL", 7, 0, "bid", 9.0, 50, "X"}), false);
  EXPECT_EQ(route(L2Depth{"AAPL", 0, 0, "ask", 11.0, 60, "Y"}), false);
  EXPECT_EQ(route(L2Snapshot{"AAPL", {{0, "bid", 10.0, 300, "A"}}, {}}), false);
  for (const auto& u : drain(c_.handle.depth_rx))
    book_apply_update(book, u);
  EXPECT_EQ(book.bids.size(), 2u);
  EXPECT_EQ(book.asks.size(), 1u);
  ASSERT_NE(book.bids.find(7), nullptr);
  EXPECT_EQ(*book.bids.find(7), (BookEntry{"X", 9.0, 50}));
  EXPECT_EQ(book_best_bid(book), 10.0);
}

TEST_F(Route, GoneReceivers) {
  c_.handle = DepthClientHandle{};  // every receiving end dropped
  const struct {
    const char* kind;
    L2Message message;
    bool gone;
  } cases[] = {
      {"depth", kDepth, true},
      {"trade", L2Trade{"AAPL", "t", 1.0, 1, ""}, true},
      {"rt_volume", L2RtVolume{"AAPL", 1.0, 1.0}, true},
      {"contract_info", L2ContractInfo{"AAPL", "a", "b", "c"}, false},
      {"snapshot", L2Snapshot{"AAPL", {{0, "bid", 1.0, 1, ""}, {1, "bid", 1.0, 1, ""}}, {}}, false},
      {"depth_status", L2DepthStatus{"AAPL", "m"}, false},
      {"luld", L2Luld{"AAPL", 1.0, 0.5, std::nullopt}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(route(c.message), c.gone) << c.kind;
  }
}

TEST_F(Route, FullChannelWaitsForTheConsumer) {
  for (std::size_t k = 0; k < kTradesChannelCapacity; ++k) {
    ASSERT_TRUE(c_.ends.trades_tx.try_send({std::to_string(k), "", 1.0, 1}));
  }
  start(L2Trade{"AAPL", "last", 2.0, 2, "ARCA"});
  EXPECT_FALSE(result_.has_value());  // waiting for room
  io_.poll();
  EXPECT_FALSE(result_.has_value());

  auto first = c_.handle.trades_rx.try_recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->time, "0");
  io_.restart();
  io_.poll();
  EXPECT_EQ(result_, false);
  auto rest = drain(c_.handle.trades_rx);
  ASSERT_EQ(rest.size(), kTradesChannelCapacity);
  EXPECT_EQ(rest.back(), (TradePrint{"last", "ARCA", 2.0, 2}));
}

// A snapshot waits entry by entry, so it needs room for one update only.
TEST_F(Route, SnapshotWaitsEntryByEntry) {
  for (std::size_t k = 0; k + 1 < kDepthChannelCapacity; ++k) {
    ASSERT_TRUE(c_.ends.depth_tx.try_send({}));
  }
  start(L2Snapshot{"AAPL", {{0, "bid", 1.0, 1, "A"}, {1, "bid", 1.0, 1, "B"}}, {}});
  EXPECT_FALSE(result_.has_value());  // the first entry took the last free place
  ASSERT_TRUE(c_.handle.depth_rx.try_recv());
  io_.restart();
  io_.poll();
  EXPECT_EQ(result_, false);
  auto rest = drain(c_.handle.depth_rx);
  ASSERT_EQ(rest.size(), kDepthChannelCapacity);
  EXPECT_EQ(rest.back().exchange, "B");
}

TEST(DepthClientChannels, CapacitiesAndFlag) {
  auto c = new_depth_client_channels();
  EXPECT_EQ(c.ends.depth_tx.capacity(), 1000u);
  EXPECT_EQ(c.ends.trades_tx.capacity(), 1000u);
  EXPECT_EQ(c.ends.volume_tx.capacity(), 200u);
  EXPECT_EQ(c.ends.company_info_tx.capacity(), 4u);
  EXPECT_EQ(c.ends.depth_status_tx.capacity(), 16u);
  EXPECT_EQ(c.ends.luld_tx.capacity(), 50u);
  EXPECT_EQ(c.handle.command_tx.capacity(), 16u);
  ASSERT_TRUE(c.handle.connected);
  EXPECT_EQ(c.handle.connected, c.ends.connected);
  EXPECT_FALSE(c.handle.connected->load());

  ASSERT_TRUE(c.handle.command_tx.try_send(DepthCommand{20}));
  auto command = c.ends.command_rx.try_recv();
  ASSERT_TRUE(command);
  EXPECT_EQ(command->depth, 20);
}

}  // namespace
}  // namespace brellix
