/*
 * Removes from the waiting batches those rows that a newer batch of the same account repeats
 * unchanged. It indexes the newer batch by order id, then counts the repeats in each waiting batch
 * and keeps, shrinks or erases that batch.
 */
#include "app/journal/rewritten_rows.hpp"

#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace morvalen::app::journal {

namespace {

// Rows without an id or a version never replace one: each report of them is a row of its own.
bool replaces(const core::Order& order) {
  return order.order_id.has_value() && order.version.has_value();
}

}  // namespace

std::size_t leave_rewritten_to(std::deque<BatchPtr>& held, std::size_t first,
                               const JournalBatch& newer) {
  if (first >= held.size())
    return 0;
  // A multimap, because one id can occur several times in a batch, for example with different
  // versions. The keys view strings inside `newer`, which must stay unchanged meanwhile.
  std::unordered_multimap<std::string_view, const core::Order*> rewritten;
  rewritten.reserve(newer.orders.size());
  for (const core::Order& order : newer.orders)
    if (replaces(order))
      rewritten.emplace(*order.order_id, &order);
  if (rewritten.empty())
    return 0;
  const auto again = [&](const core::Order& order) {
    if (!replaces(order))
      return false;
    auto [it, end] = rewritten.equal_range(*order.order_id);
    for (; it != end; ++it)
      if (*it->second == order)
        return true;
    return false;
  };
  std::size_t dropped = 0;
  for (std::size_t i = first; i < held.size();) {
    const JournalBatch& batch = *held[i];
    std::size_t left = batch.orders.size();
    if (batch.account_id == newer.account_id)
      for (const core::Order& order : batch.orders)
        left -= again(order) ? 1 : 0;
    if (left == batch.orders.size()) {
      ++i;
      continue;
    }
    dropped += batch.orders.size() - left;
    // With 5 rows of which 2 are repeated, left is 3 and a shorter batch takes its place; at 0 the
    // batch is erased and i stays, as the next one has moved into its slot.
    if (left == 0) {
      held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    // Batches are shared as const, so a trimmed copy replaces the pointer.
    auto kept = std::make_shared<JournalBatch>();
    kept->account_id = batch.account_id;
    kept->orders.reserve(left);
    for (const core::Order& order : batch.orders)
      if (!again(order))
        kept->orders.push_back(order);
    held[i] = std::move(kept);
    ++i;
  }
  return dropped;
}

}  // namespace morvalen::app::journal
