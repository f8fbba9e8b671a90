/*
 * Brings a broker connection up, takes it down and winds up the order journal at exit.
 * connect_broker and disconnect_broker hold the broker_lifecycle mutex from start to end, so the
 * two never overlap, and they reach the other fields of BackendState through short locks. A
 * connect goes from the settings snapshot through the optional tunnel, the broker call and the
 * journal to the stored state, then the events for the windows and last the streamer.
 * shutdown_order_journal is a plain function that waits in the calling thread, within one time
 * limit.
 */
#include "app/trading/lifecycle.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "app/backend/backend_state.hpp"
#include "app/payloads/emit.hpp"
#include "app/trading/emit_logged.hpp"
#include "app/trading/log.hpp"
#include "app/trading/refresh.hpp"
#include "app/trading/streamer.hpp"
#include "core/credentials/credentials.hpp"
#include "core/settings/paths.hpp"
#include "platform/rt/spawn.hpp"
#include "platform/rt/spawn_blocking.hpp"

namespace morvalen::app::trading {

namespace {

// What a connect reads of the settings, taken once so that no lock is held across the tunnel
// start or the broker connect.
struct ConnectSnapshot {
  core::Config config;
  bool tunnel = false;
  std::string tunnel_quic_url;
};

ConnectSnapshot snapshot(const core::Morvalen2Config& s) {
  ConnectSnapshot snap;
  snap.config.broker = s.broker;
  snap.config.account = s.account;
  snap.config.tui = core::TuiConfig{100, std::nullopt};
  snap.config.hotkeys = s.hotkeys;
  snap.config.theme = s.theme;
  // The tunnel needs both the setting and an Ibkr broker; with another broker type the setting has
  // no effect.
  snap.tunnel = s.l2.broker_tunnel && s.broker.broker_type == core::BrokerType::Ibkr;
  snap.tunnel_quic_url = s.l2.tunnel_quic_url;
  return snap;
}

boost::asio::awaitable<void> disconnect_on_pool(core::BrokerHandle broker) {
  // The call owns the handle, so the broker object lives at least until disconnect() has returned
  // on the pool thread.
  auto call = [broker = std::move(broker)] { broker->disconnect(); };
  (void)co_await rt::spawn_blocking(std::move(call));
}

// Starts the broker tunnel and keeps its shutdown signal; the tunnel's loopback address.
boost::asio::awaitable<Result<std::string>> start_tunnel(BackendState& state,
                                                         const ConnectSnapshot& snap) {
  keyring::Store* store = state.seams.credentials;
  auto read = [store] { return core::load_api_key(*store); };
  auto key = co_await rt::spawn_blocking(std::move(read));
  // Three cases end here: the read failed, no key is stored, or the stored key is empty.
  if (!key || !*key || (*key)->empty())
    co_return err("API key required for broker tunnel");

  rt::Watch<bool> stop(false);
  auto bind = state.seams.bind_tunnel_listener(snap.tunnel_quic_url, **key, "ibkr", stop.rx);
  auto endpoint = co_await std::move(bind);
  if (!endpoint)
    co_return err("Broker tunnel failed: " + endpoint.error());
  std::string address = endpoint->ip + ":" + std::to_string(endpoint->port);
  log()->info("Broker tunnel started on {} -> {}", address, snap.tunnel_quic_url);
  {
    auto slot = co_await state.broker_tunnel_shutdown.lock();
    // An earlier tunnel is told to stop before its sender is overwritten, as the signal could not
    // be sent through this slot afterwards.
    if (*slot)
      (*slot)->send(true);
    *slot = std::move(stop.tx);
  }
  co_return address;
}

// The journal of the new connection; an earlier one still running is told to finish.
boost::asio::awaitable<void> install_journal(BackendState& state, journal::OrderLogger logger) {
  {
    // This lock is dropped before the one on order_log_finished is taken, so the two are not held
    // together.
    auto slot = co_await state.order_log_tx.lock();
    if (*slot)
      (void)journal::send_journal_shutdown(**slot);
    *slot = std::move(logger.sender);
  }
  auto finished = co_await state.order_log_finished.lock();
  *finished = std::move(logger.finished);
}

// Each request goes out as its own event, while the destinations go out together as one list, and
// only when there are some.
void replay_short_locates(shell::Emitter& emitter, const core::AppState& seeded) {
  const auto& destinations = seeded.short_locate_destinations;
  const auto& requests = seeded.short_locate_requests;
  log()->info("Post-connect short locate state: {} destinations, {} requests", destinations.size(),
              requests.size());
  if (!destinations.empty())
    log()->info("Short locate destinations: {}", quoted_list(destinations));
  for (const auto& request : requests)
    emit_to_all_logged(emitter, "connect_broker/replay", kShortLocateUpdateEvent, request);
  if (!destinations.empty())
    emit_to_all_logged(emitter, "connect_broker/replay", kShortLocateDestinationsEvent,
                       destinations);
}

boost::asio::awaitable<void> start_streamer(CommandContext ctx, core::EventStreamStarter starter,
                                            std::uint64_t generation) {
  // The streamer runs inside a pool call, and the spawned task waits for that call. Joining the
  // kept handle therefore waits for the streamer itself to end.
  auto body = [ctx, starter = std::move(starter),
               generation]() mutable -> boost::asio::awaitable<void> {
    auto run = [ctx, starter = std::move(starter), generation]() mutable {
      broker_event_streamer(ctx, std::move(starter), generation);
    };
    (void)co_await rt::spawn_blocking(std::move(run));
  };
  TaskHandle handle = rt::spawn(std::move(body));
  auto slot = co_await ctx.state->streamer_handle.lock();
  *slot = std::move(handle);
}

}  // namespace

boost::asio::awaitable<Result<void>> connect_broker(CommandContext ctx) {
  BackendState& state = *ctx.state;
  auto lifecycle = co_await state.broker_lifecycle.lock();

  ConnectSnapshot snap;
  {
    auto settings = co_await state.settings.lock();
    snap = snapshot(*settings);
  }
  if (snap.tunnel) {
    auto address = co_await start_tunnel(state, snap);
    if (!address)
      co_return err(std::move(address).error());
    // From here on the config names the tunnel's local end, as ip:port, in place of the configured
    // gateway.
    snap.config.broker.gateway_address = std::move(*address);
  }

  const bool ibkr = snap.config.broker.broker_type == core::BrokerType::Ibkr;
  // Copies the chosen connector, so moving it into the call below leaves the one in seams usable
  // for the next connect.
  auto connect = ibkr ? state.seams.connect_ibkr : state.seams.connect_dxtrade;
  auto call = [connect = std::move(connect), config = std::move(snap.config)]() mutable {
    return connect(std::move(config));
  };
  auto connected = co_await rt::spawn_blocking(std::move(call));
  // Two results are nested: the outer one fails when the pool call itself fails, the inner one
  // carries the connector's own error.
  if (!connected)
    co_return err(std::move(connected).error());
  if (!*connected)
    co_return err("Connection failed: " + connected->error().display());
  core::BrokerConnectResult result = std::move(**connected);

  // The journal runs before the connection is stored, so no order of it goes unrecorded.
  auto dir = core::config_dir();
  // The broker is connected by now but not stored yet, so an early return has to disconnect it
  // here; disconnect_broker would not find it.
  if (!dir) {
    co_await disconnect_on_pool(std::move(result.broker));
    co_return err("Failed to determine DB path");
  }
  auto logger = journal::start_order_logger((*dir / "orders.db").string());
  if (!logger) {
    co_await disconnect_on_pool(std::move(result.broker));
    co_return err("Failed to start order logger: " + logger.error());
  }

  std::uint64_t generation = 0;
  {
    auto broker = co_await state.broker.lock();
    // The number rises under the same lock that stores the handle, so each stored connection has
    // its own generation, which the streamer is given below.
    generation = ++state.broker_generation;
    *broker = result.broker;
  }
  {
    auto app = co_await state.trading_state.lock();
    *app = result.state;
    // trading_state is still locked here. Code that needs both must take them in this order, or
    // two tasks could end up waiting for each other.
    auto pending = co_await state.pending_switch.lock();
    *pending = std::nullopt;
  }
  {
    auto flag = co_await state.broker_connected.lock();
    *flag = true;
  }
  {
    auto flag = co_await state.disconnect_requested.lock();
    *flag = false;
  }
  co_await install_journal(state, std::move(*logger));

  BrokerConnectionPayload status{true, result.state.current_account_id(),
                                 std::string(ibkr ? "IBKR" : "dxTrade") + ": Connected"};
  // The windows get the status first, then the state, then the short locates. All three read
  // result.state, so it must not be moved from before this point.
  emit_to_all_logged(*ctx.emitter, "connect_broker/post-connect", kConnectionStatusEvent, status);
  (void)emit_state_update(*ctx.emitter, result.state);
  replay_short_locates(*ctx.emitter, result.state);

  // The refresh has to end before the streamer is started, so the two steps do not run side by
  // side.
  co_await refresh_trading_state(ctx);
  co_await start_streamer(ctx, std::move(result.starter), generation);
  co_return Result<void>();
}

boost::asio::awaitable<Result<void>> disconnect_broker(CommandContext ctx) {
  BackendState& state = *ctx.state;
  auto lifecycle = co_await state.broker_lifecycle.lock();
  {
    // Set before the broker is touched, so code that sees the connection drop can already tell
    // that it was asked for. connect_broker clears it again.
    auto flag = co_await state.disconnect_requested.lock();
    *flag = true;
  }
  {
    auto flag = co_await state.broker_connected.lock();
    *flag = false;
  }
  core::BrokerHandle broker;
  {
    auto slot = co_await state.broker.lock();
    // Copies the handle and frees the lock, so the blocking disconnect does not hold it. The slot
    // keeps the broker until that call is over.
    broker = *slot;
  }
  if (broker)
    co_await disconnect_on_pool(std::move(broker));
  {
    auto slot = co_await state.broker.lock();
    slot->reset();
  }
  std::optional<TaskHandle> streamer;
  {
    auto slot = co_await state.streamer_handle.lock();
    // The exchange leaves the slot empty; moving from the optional would leave it holding a
    // moved-from handle.
    streamer = std::exchange(*slot, std::nullopt);
  }
  // The wait is bounded and its outcome ignored: a streamer that outlasts streamer_stop_wait does
  // not keep the disconnect from going on.
  if (streamer)
    (void)co_await streamer->join_for(state.timings.streamer_stop_wait);
  {
    auto slot = co_await state.order_log_tx.lock();
    // Only the sender is dropped. order_log_finished stays as it is, so shutdown_order_journal can
    // still wait for this journal after a disconnect.
    if (*slot)
      (void)journal::send_journal_shutdown(**slot);
    slot->reset();
  }
  {
    auto slot = co_await state.broker_tunnel_shutdown.lock();
    // The tunnel is stopped after the broker's disconnect call, since a tunnelled connection runs
    // through it.
    if (*slot)
      (*slot)->send(true);
    slot->reset();
  }
  BrokerConnectionPayload status{false, std::nullopt, "Disconnected"};
  (void)emit_broker_connection(*ctx.emitter, status);
  co_return Result<void>();
}

boost::asio::awaitable<Result<void>> refresh(CommandContext ctx) {
  // Success means only that the refresh has ended. The lifecycle mutex is not taken here.
  co_await refresh_trading_state(std::move(ctx));
  co_return Result<void>();
}

namespace {

// Takes `field` by polling until `deadline`: a task may hold it for a moment, a stuck one must
// not keep the exit waiting.
template <class T>
std::optional<typename rt::AsyncMutex<T>::Guard> lock_until(
    rt::AsyncMutex<T>& field, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // The lock is tried before the clock is read, so a free field is taken even when the deadline
    // has already passed.
    if (auto guard = field.try_lock())
      return guard;
    if (std::chrono::steady_clock::now() >= deadline)
      return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

bool shutdown_order_journal(BackendState& state) {
  const auto limit = state.timings.journal_join_wait;
  // Both locks and the final wait share this one deadline. With a limit of 500 ms, 100 ms spent on
  // the locks would leave 400 ms for the journal.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Kept past the shutdown only to count what the journal still holds if the exit leaves it.
  std::optional<journal::JournalSender> sender;
  {
    auto slot = lock_until(state.order_log_tx, deadline);
    if (!slot) {
      log()->warn("order journal: its sender stayed locked; exiting without waiting for it");
      return false;
    }
    // There are three layers to go through: the optional guard, the guarded slot, and the sender
    // the slot may hold.
    if (**slot)
      (void)journal::send_journal_shutdown(***slot);
    sender = std::exchange(**slot, std::nullopt);
  }
  std::optional<std::shared_future<void>> finished;
  {
    auto slot = lock_until(state.order_log_finished, deadline);
    if (!slot) {
      log()->warn("order journal: its end stayed locked; exiting without waiting for it");
      return false;
    }
    finished = std::exchange(**slot, std::nullopt);
  }
  // There is nothing to wait for when no journal was installed or an earlier call already took its
  // future.
  if (!finished || !finished->valid())
    return true;
  // A journal that has already ended counts as finished even if the deadline is behind us.
  if (finished->wait_until(deadline) == std::future_status::ready)
    return true;
  log()->warn("order journal: still writing after {} ms; exiting without it, {} rows unwritten",
              limit.count(), sender ? sender->held_rows() : 0);
  return false;
}

}  // namespace morvalen::app::trading
