#include "app/trading/refresh.hpp"

#include <string>
#include <utility>
#include <vector>

#include "app/backend/backend_state.hpp"
#include "app/payloads/emit.hpp"
#include "app/trading/stream_values.hpp"
#include "platform/rt/join_error.hpp"
#include "platform/rt/spawn_blocking.hpp"
#include "platform/rt/stderr_line.hpp"

namespace morvalen::app::trading {

namespace {

void print_error(const std::string& line) {
  rt::stderr_line(line);
}

boost::asio::awaitable<std::string> current_account(BackendState& state) {
  auto guard = co_await state.trading_state.lock();
  co_return *guard ? (*guard)->current_account_id().value_or("") : std::string();
}

// Lays the broker's lists over the stored state, each only when the stream has not applied a
// newer list of its kind since the broker call began. Lists fetched for an account that is no
// longer current belong to no account on screen and are dropped.
boost::asio::awaitable<void> apply_lists(BackendState& state, RefreshLists lists,
                                         const std::string& account, std::uint64_t positions_seen,
                                         std::uint64_t orders_seen) {
  auto guard = co_await state.trading_state.lock();
  if (!*guard)
    co_return;
  core::AppState& app = **guard;
  const std::string now = app.current_account_id().value_or("");
  if (now != account) {
    print_error("[refresh] lists for account \"" + account +
                "\" dropped: the current account is now \"" + now + "\"");
    co_return;
  }
  if (lists.positions && state.streamed_positions.load() == positions_seen)
    (void)app.apply_event(core::broker_event::Positions{account, std::move(*lists.positions)});
  if (!lists.orders)
    co_return;
  std::vector<core::Order> journalled = *lists.orders;
  if (state.streamed_orders.load() == orders_seen)
    (void)app.apply_event(core::broker_event::Orders{account, std::move(*lists.orders)});
  // The journal is reached with the trading state released: an order command never waits
  // behind it.
  guard.release();
  auto journal = co_await state.order_log_tx.lock();
  if (*journal)
    (*journal)->send(account, journalled);
}

}  // namespace

RefreshLists refresh_blocking(const core::BrokerHandle& broker) {
  RefreshLists lists;
  if (auto positions = broker->get_positions())
    lists.positions = std::move(*positions);
  else
    print_error("[refresh] get_positions failed: " + positions.error().display());
  if (auto orders = broker->get_orders())
    lists.orders = std::move(*orders);
  else
    print_error("[refresh] get_orders failed: " + orders.error().display());
  const HistoryWindow window = order_history_window(std::chrono::system_clock::now());
  if (auto history = broker->request_order_history(window.from, window.to); !history)
    print_error("[refresh] request_order_history failed: " + history.error().display());
  return lists;
}

boost::asio::awaitable<void> refresh_trading_state(CommandContext ctx) {
  BackendState& state = *ctx.state;
  core::BrokerHandle broker;
  {
    auto guard = co_await state.broker.lock();
    broker = *guard;
  }
  if (!broker)
    co_return;

  // The account the lists are fetched for; lists the stream applies while the broker answers
  // are newer than the answers.
  const std::string account = co_await current_account(state);
  const std::uint64_t positions_seen = state.streamed_positions.load();
  const std::uint64_t orders_seen = state.streamed_orders.load();
  auto call = [broker] { return refresh_blocking(broker); };
  auto lists = co_await rt::spawn_blocking(std::move(call));
  broker.reset();
  if (!lists) {
    print_error("[refresh] task join error: " + std::string(rt::join_error_cause(lists.error())));
    co_return;
  }

  if (lists->positions || lists->orders)
    co_await apply_lists(state, std::move(*lists), account, positions_seen, orders_seen);

  std::optional<core::AppState> copy;
  {
    auto guard = co_await state.trading_state.lock();
    copy = *guard;
  }
  if (copy)
    (void)emit_state_update(*ctx.emitter, *copy);
}

}  // namespace morvalen::app::trading
