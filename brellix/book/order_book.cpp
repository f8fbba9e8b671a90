/*
 * Applies each update to the map of the side it names and scans a whole side to find its best
 * price. No best price is cached, so a result reflects the rows as the last update left them, at
 * the cost of a full pass per call.
 */
#include "brellix/book/order_book.hpp"

#include <cmath>
#include <utility>

namespace brellix {
namespace {

// One pass keeping the better price; a NaN never beats a number.
template <class Better>
std::optional<double> best_of(const PositionMap& side, Better better) {
  std::optional<double> best;
  side.for_each([&](std::int32_t, const BookEntry& e) {
    // A NaN seen first must be replaceable: every comparison with it is false, so better() alone
    // would keep it.
    if (!best || std::isnan(*best) || better(e.price, *best))
      best = e.price;
  });
  return best;
}

}  // namespace

OrderBook new_order_book(std::string symbol) {
  OrderBook book;
  book.symbol = std::move(symbol);
  return book;
}

void book_apply_update(OrderBook& book, const BookLevelUpdate& update) {
  PositionMap& side = update.side == BookSide::kBid ? book.bids : book.asks;
  if (update.operation == BookOperation::kDelete || update.size == 0) {
    side.erase(update.position);
  } else {
    side.put(update.position, update.exchange, update.price, update.size);
  }
  ++book.update_count;
}

std::optional<double> book_best_bid(const OrderBook& book) {
  return best_of(book.bids, [](double a, double b) { return a > b; });
}

std::optional<double> book_best_ask(const OrderBook& book) {
  return best_of(book.asks, [](double a, double b) { return a < b; });
}

}  // namespace brellix
