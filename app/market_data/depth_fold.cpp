#include "app/market_data/depth_fold.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "brellix/book/aggregate.hpp"

namespace morvalen::app::market_data {

DepthFold fold_depth(const brellix::OrderBook& book, std::uint64_t depth) {
  const auto cut = static_cast<std::size_t>(
      std::min<std::uint64_t>(depth, std::numeric_limits<std::size_t>::max()));
  DepthFold fold;
  fold.symbol = book.symbol;
  fold.bids = brellix::aggregate_levels(book.bids, cut, true);
  fold.best_bid = brellix::book_best_bid(book);
  fold.best_ask = brellix::book_best_ask(book);

  fold.asks = brellix::aggregate_levels(book.asks, std::numeric_limits<std::size_t>::max(), false);
  const double bid_floor = fold.best_bid.value_or(0.0);
  if (bid_floor > 0.0) {
    std::erase_if(fold.asks, [bid_floor](const brellix::AggregatedLevel& l) {
      return !(l.price > bid_floor);
    });
  }
  if (fold.asks.size() > cut)
    fold.asks.resize(cut);

  if (fold.best_bid && fold.best_ask)
    fold.spread = *fold.best_ask - *fold.best_bid;
  fold.update_count = book.update_count;
  return fold;
}

}  // namespace morvalen::app::market_data
