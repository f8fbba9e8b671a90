#pragma once
// BackendState: the one back-end state of the process, created once at start-up and shared by
// every command and worker through a std::shared_ptr. Every field has its own lock (there is no
// lock over the whole record) except the flag depth_refresh; take one field at a time and
// never hold a guard across a broker call or a credential-store call.
//
// Nested locks, where a step needs two, always in this order: settings before
// broker_tunnel_shutdown, settings before trading_state, trading_state before order_log_tx,
// trading_state before pending_switch, vwap_notional before vwap_volume before vwap;
// broker_lifecycle before any field.

#include <boost/asio/awaitable.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/backend/command_context.hpp"
#include "app/journal/order_logger.hpp"
#include "brellix/book/metrics.hpp"
#include "brellix/book/order_book.hpp"
#include "brellix/items/channels.hpp"
#include "brellix/items/client_handle.hpp"
#include "brellix/items/items.hpp"
#include "core/broker/broker.hpp"
#include "core/broker/broker_error.hpp"
#include "core/broker/connect_result.hpp"
#include "core/settings/settings.hpp"
#include "core/state/app_state.hpp"
#include "core/state/order_texts.hpp"
#include "platform/keyring/store.hpp"
#include "platform/rt/async_mutex.hpp"
#include "platform/rt/flag.hpp"
#include "platform/rt/join_handle.hpp"
#include "platform/rt/result.hpp"
#include "platform/rt/watch.hpp"

namespace morvalen::tws {
class AsyncClient;
}

namespace morvalen::app::market_data {
class TickClock;
}

namespace morvalen::app {

// Setting a shutdown signal to true asks every holder of a receiver to stop.
using ShutdownSender = rt::WatchSender<bool>;
using ShutdownReceiver = rt::WatchReceiver<bool>;
using TaskHandle = rt::JoinHandle<void>;

// The status of the running market-data connection as the connects last reported it.
struct L2Status {
  std::string symbol;
  std::string protocol;
  std::string level;  // "l1" or "l2"
  friend bool operator==(const L2Status&, const L2Status&) = default;
};

// Where a started broker tunnel listens on loopback.
struct TunnelEndpoint {
  std::string ip;
  std::uint16_t port = 0;
};

// Work the back end reaches through a function value, so that the piece that does it can be
// chosen at start-up (and by tests). Set before the state is shared; never changed afterwards.
// The program takes live_backend_seams() (app/main): the real broker connects and tunnel.
struct BackendSeams {
  // The credential store of the session (tests use an in-memory one). Never null.
  keyring::Store* credentials = nullptr;

  // The blocking broker connects, one per broker kind; they run on the blocking pool.
  using BrokerConnectFn =
      std::function<Result<core::BrokerConnectResult, core::BrokerError>(core::Config config)>;
  BrokerConnectFn connect_dxtrade;
  BrokerConnectFn connect_ibkr;

  // Starts a broker tunnel's loopback listener for `service` at `tunnel_quic_url`; it runs until
  // `shutdown` reads true. Fails with the tunnel's error text.
  using BindTunnelFn = std::function<boost::asio::awaitable<Result<TunnelEndpoint, std::string>>(
      std::string tunnel_quic_url, std::string api_key, std::string service,
      ShutdownReceiver shutdown)>;
  BindTunnelFn bind_tunnel_listener;

  // Replaces the running market-data session by one for `symbol` with the current settings.
  // Fails with the connect's error text.
  using ConnectL2Fn = std::function<boost::asio::awaitable<Result<void, std::string>>(
      const CommandContext& ctx, std::string symbol)>;
  ConnectL2Fn connect_l2_for_symbol;

  // Starts a depth-service client for a market-data connect: over QUIC when `quic`, else over a
  // WebSocket. Returns at once; the client's own task connects. Fails only when no client is
  // built in.
  using StartDepthClientFn = std::function<Result<brellix::DepthClientHandle, std::string>(
      bool quic, std::string url, std::string symbol, std::optional<std::string> api_key, bool luld,
      bool is_l1, ShutdownReceiver shutdown)>;
  StartDepthClientFn start_depth_client;

  // Where the market-data forwarding tasks take their ticks; null: the steady clock.
  std::shared_ptr<market_data::TickClock> market_data_clock;
};

// An account switch the user asked for, from its request until the broker's stream has
// delivered it in its own order.
struct PendingSwitch {
  std::string account;
  bool answered = false;  // the broker accepted it and the trading state shows the account
};

// Time limits of the broker lifecycle; tests shorten them.
struct TradingTimings {
  std::chrono::milliseconds streamer_stop_wait{10'000};  // a disconnect's wait for the streamer
  std::chrono::milliseconds event_wait{5'000};           // the streamer's wait for the next event
  std::chrono::milliseconds journal_join_wait{2'000};    // the exit's wait for the journal
};

// Seams that answer a clear "not available" error for every piece not built in, and the
// session's credential store. A state built with seams left empty gets these in their place.
BackendSeams default_backend_seams();

// The broker-tunnel seam over QUIC, its service verified against `ca_file` (empty: the
// system's roots).
BackendSeams::BindTunnelFn tunnel_seam(std::string ca_file);

struct BackendState {
  // The active market-data symbol; the streamer forwards broker market data only for it.
  rt::AsyncMutex<std::optional<std::string>> l2_symbol;
  rt::AsyncMutex<bool> broker_connected{false};
  // The streamer's stop flag: set first by the disconnect, cleared by the connect.
  rt::AsyncMutex<bool> disconnect_requested{false};
  rt::AsyncMutex<std::optional<TaskHandle>> streamer_handle;
  rt::AsyncMutex<brellix::BookMetrics> pressure_metrics;
  rt::AsyncMutex<bool> l2_stream_live{false};
  rt::AsyncMutex<std::optional<L2Status>> l2_status;
  // Ladder levels per side of the market-data connection.
  rt::AsyncMutex<std::uint64_t> l2_depth{std::uint64_t{10}};
  rt::AsyncMutex<double> total_volume{0.0};
  rt::AsyncMutex<double> vwap{0.0};
  rt::AsyncMutex<double> vwap_notional{0.0};  // sum of price * size of the symbol's prints
  rt::AsyncMutex<double> vwap_volume{0.0};    // sum of size of the symbol's prints
  rt::AsyncMutex<std::optional<ShutdownSender>> l2_shutdown;
  rt::AsyncMutex<std::optional<TaskHandle>> depth_task;
  // Trade batching, volume, company information, depth status, in this order. The LULD task
  // has its own field, luld_task.
  rt::AsyncMutex<std::array<std::optional<TaskHandle>, 4>> l2_task_handles;
  rt::AsyncMutex<std::optional<TaskHandle>> luld_task;
  rt::AsyncMutex<std::optional<ShutdownSender>> l2_aux_shutdown;  // heard only by the LULD task
  rt::AsyncMutex<std::optional<brellix::ItemSender<brellix::DepthCommand>>> depth_command_tx;
  // The TWS client of a tunnelled market-data feed.
  rt::AsyncMutex<std::shared_ptr<tws::AsyncClient>> ibkr_depth_client;
  rt::AsyncMutex<std::optional<ShutdownSender>> broker_tunnel_shutdown;
  // None until the first successful broker connect; kept after a disconnect. Changed only
  // through AppState::apply_event and the refresh.
  rt::AsyncMutex<std::optional<core::AppState>> trading_state;
  // Events the stream read before a switch was answered must not take the trading state back
  // from it; orders wait for its answer. Cleared by a connect.
  rt::AsyncMutex<std::optional<PendingSwitch>> pending_switch;
  // The orders' texts of the last get_trading_state answer: the next one writes afresh only
  // the orders that changed since. Taken after the state's copy, never with another lock.
  rt::AsyncMutex<core::OrderTexts> answer_order_texts;
  // The connected broker; null makes every broker command answer "Not connected".
  rt::AsyncMutex<core::BrokerHandle> broker;
  rt::AsyncMutex<std::optional<journal::JournalSender>> order_log_tx;
  rt::AsyncMutex<brellix::OrderBook> order_book;
  // The process's one copy of the settings; whoever changes it saves the file.
  rt::AsyncMutex<core::Morvalen2Config> settings;
  // Held across a market-data teardown and the connect that follows it.
  rt::AsyncMutex<std::monostate> l2_connect_lock;
  // Forces the next depth emission; setting it wakes the depth task.
  rt::Flag depth_refresh{false};

  // Held across a whole broker connect or disconnect, so the two never interleave.
  rt::AsyncMutex<std::monostate> broker_lifecycle;
  // Number of the current broker connection; a streamer of an older one leaves the shared
  // fields alone.
  std::atomic<std::uint64_t> broker_generation{0};
  // Positions and Orders lists the streamer has applied so far; a refresh lays its snapshot of
  // a kind over the state only when this did not move while its broker call ran.
  std::atomic<std::uint64_t> streamed_positions{0};
  std::atomic<std::uint64_t> streamed_orders{0};

  // Set when the current journal thread has ended; the exit waits on it.
  rt::AsyncMutex<std::optional<std::shared_future<void>>> order_log_finished;

  BackendSeams seams;
  TradingTimings timings;

  BackendState(core::Morvalen2Config loaded, BackendSeams seams);
  BackendState(const BackendState&) = delete;
  BackendState& operator=(const BackendState&) = delete;
};

// The state of a new process (the program uses make_live_backend_state, app/main): the loaded
// settings moved in, l2_depth from their l2 section, an empty book for the empty symbol, fresh
// metrics, every other field at its start value.
std::shared_ptr<BackendState> make_backend_state(core::Morvalen2Config loaded,
                                                 BackendSeams seams = default_backend_seams());

}  // namespace morvalen::app
