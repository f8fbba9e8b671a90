#pragma once
// OrderBook: the level-2 rows of the active symbol exactly as the source reports them, one row
// per position and side, with the best bid and ask over the raw rows.

#include <cstdint>
#include <optional>
#include <string>

#include "brellix/book/position_map.hpp"
#include "brellix/items/items.hpp"

namespace brellix {

struct OrderBook {
  std::string symbol;  // informational only
  PositionMap bids;
  PositionMap asks;
  std::uint64_t update_count = 0;  // updates applied since creation
};

OrderBook new_order_book(std::string symbol);

// Delete, or a size of 0 whatever the operation, removes the row; insert and update put it.
// Every update counts, a delete of an absent row included.
void book_apply_update(OrderBook& book, const BookLevelUpdate& update);

// Highest bid and lowest ask over the raw rows; none for an empty side. Rows with a NaN price
// are passed over unless the side holds nothing else.
std::optional<double> book_best_bid(const OrderBook& book);
std::optional<double> book_best_ask(const OrderBook& book);

}  // namespace brellix
