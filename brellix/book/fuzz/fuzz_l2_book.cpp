// A run of depth-service messages as a client receives them: decoded, routed onto the client's
// channels and folded into the order book, levels and pressure metrics. The book must hold
// exactly the rows a plain model of the updates holds, NaN and infinite prices included.
//
// Input: frames of a 2-byte big-endian length and that many bytes of one message.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <tuple>
#include <utility>

#include "brellix/book/aggregate.hpp"
#include "brellix/book/metrics.hpp"
#include "brellix/book/order_book.hpp"
#include "brellix/format/decode.hpp"
#include "brellix/items/client_handle.hpp"
#include "brellix/items/route.hpp"

namespace {

using namespace brellix;
namespace asio = boost::asio;

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

using Model = std::map<std::pair<BookSide, std::int32_t>, BookEntry>;

void model_apply(Model& model, const BookLevelUpdate& u) {
  const auto key = std::make_pair(u.side, u.position);
  if (u.operation == BookOperation::kDelete || u.size == 0)
    model.erase(key);
  else
    model[key] = BookEntry{u.exchange, u.price, u.size};
}

// Equal rows, a NaN price being the same as a NaN price.
bool same_row(const BookEntry& a, const BookEntry& b) {
  return a.exchange == b.exchange && a.size == b.size &&
         (a.price == b.price || (std::isnan(a.price) && std::isnan(b.price)));
}

void check_side(const PositionMap& side, BookSide which, const Model& model) {
  std::size_t rows = 0;
  side.for_each([&](std::int32_t position, const BookEntry& e) {
    auto it = model.find({which, position});
    if (it == model.end() || !same_row(it->second, e))
      fault("the book holds a row the updates did not leave");
    ++rows;
  });
  std::size_t expected = 0;
  for (const auto& [key, entry] : model)
    expected += key.first == which ? 1 : 0;
  if (rows != expected || side.size() != expected)
    fault("the book lost a row");
}

void check_levels(const std::vector<AggregatedLevel>& levels, std::size_t max_levels,
                  bool descending) {
  if (levels.size() > max_levels)
    fault("more levels than asked for");
  for (std::size_t k = 0; k < levels.size(); ++k) {
    const AggregatedLevel& level = levels[k];
    if (level.exchanges.empty())
      fault("an empty level");
    std::uint64_t total = 0;
    for (std::size_t j = 0; j < level.exchanges.size(); ++j) {
      total += static_cast<std::uint64_t>(level.exchanges[j].second);
      if (j > 0 && level.exchanges[j - 1].second < level.exchanges[j].second)
        fault("a level's exchanges are not largest first");
    }
    if (static_cast<std::int64_t>(total) != level.total_size)
      fault("a level's total is not the sum of its rows");
    if (k > 0) {
      const std::int64_t before = level_key(levels[k - 1].price);
      const std::int64_t here = level_key(level.price);
      if (descending ? before <= here : before >= here)
        fault("levels out of order");
    }
  }
}

struct Client {
  asio::io_context io;
  DepthClientChannels c = new_depth_client_channels();
  OrderBook book = new_order_book("FUZZ");
  Model model;
  BookMetrics metrics = new_book_metrics();

  template <class T>
  void drain_other(ItemReceiver<T>& rx) {
    while (rx.try_recv()) {
    }
  }
  void drain() {
    while (auto u = c.handle.depth_rx.try_recv()) {
      book_apply_update(book, *u);
      model_apply(model, *u);
    }
    drain_other(c.handle.trades_rx);
    drain_other(c.handle.volume_rx);
    drain_other(c.handle.company_info_rx);
    drain_other(c.handle.depth_status_rx);
    drain_other(c.handle.luld_rx);
  }

  void route(L2Message message) {
    bool done = false;
    asio::co_spawn(
        io,
        route_l2_message(std::move(message), c.ends.depth_tx, c.ends.trades_tx, c.ends.volume_tx,
                         c.ends.company_info_tx, c.ends.depth_status_tx, c.ends.luld_tx),
        [&](std::exception_ptr e, bool gone) {
          if (e)
            fault("routing threw");
          if (gone)
            fault("routing reported a receiver gone while all are open");
          done = true;
        });
    // A full channel makes routing wait; draining gives it room. Each round moves at least
    // one item, so a snapshot of n entries ends within n rounds.
    // A while loop: `done` changes in the completion handler, out of a for loop's sight.
    std::size_t round = 0;
    while (!done) {
      io.restart();
      io.poll();
      drain();
      if (++round > 1'000'001)
        fault("routing does not finish");
    }
  }

  void fold() {
    const std::size_t depth = 10;
    auto bids = aggregate_levels(book.bids, depth, true);
    auto asks = aggregate_levels(book.asks, depth, false);
    check_levels(bids, depth, true);
    check_levels(asks, depth, false);
    check_levels(aggregate_levels(book.bids, 1'000'000, true), 1'000'000, true);
    const auto best = book_best_bid(book);
    const PressureReading r = update_book_metrics(metrics, bids, asks, best);
    if (!std::isfinite(r.pressure) || (r.pressure_z && std::isnan(*r.pressure_z)))
      fault("a pressure reading that is not a number");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Client client;
  std::size_t at = 0;
  while (size - at >= 2) {
    const std::size_t n = (std::size_t{data[at]} << 8) | data[at + 1];
    at += 2;
    if (n > size - at)
      break;
    auto env = decode_l2_envelope(data + at, n);
    at += n;
    if (!env)
      continue;
    client.route(std::move(env.value().message));
    client.fold();
  }
  check_side(client.book.bids, BookSide::kBid, client.model);
  check_side(client.book.asks, BookSide::kAsk, client.model);
  return 0;
}
