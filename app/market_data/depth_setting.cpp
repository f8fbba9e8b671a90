#include "app/market_data/depth_setting.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "app/backend/backend_state.hpp"
#include "app/market_data/cmd_log.hpp"
#include "app/market_data/connect_l2.hpp"
#include "app/market_data/events.hpp"
#include "app/market_data/failed_connect.hpp"
#include "platform/rt/spawn.hpp"

namespace morvalen::app::market_data {
namespace {

std::int32_t as_command_depth(std::uint64_t depth) {
  return static_cast<std::int32_t>(
      std::min<std::uint64_t>(depth, std::numeric_limits<std::int32_t>::max()));
}

// Waits for room in a full command channel, with no lock held, and sends the state's newest
// depth; a depth chosen while it waited is sent after it, so the client ends on the newest.
// Ends when the client has ended.
boost::asio::awaitable<void> deliver_newest_depth(brellix::ItemSender<brellix::DepthCommand> tx,
                                                  std::shared_ptr<BackendState> state) {
  std::optional<std::int32_t> sent;
  for (;;) {
    std::int32_t newest = 0;
    {
      auto g = co_await state->l2_depth.lock();
      newest = as_command_depth(*g);
    }
    if (sent == newest)
      co_return;
    brellix::DepthCommand command{newest};
    auto r = co_await tx.send(command);
    if (!r)
      co_return;
    sent = newest;
  }
}

// Asks the depth-service client, if the connection has one, for `depth`. A full channel never
// makes the caller wait: a helper task takes the newest depth over. True when a client sender
// was present, whether or not the send went through.
boost::asio::awaitable<bool> ask_client(const std::shared_ptr<BackendState>& state,
                                        std::uint64_t depth) {
  auto g = co_await state->depth_command_tx.lock();
  if (!*g)
    co_return false;
  auto sent = (*g)->try_send(brellix::DepthCommand{as_command_depth(depth)});
  if (!sent) {
    if (sent.error().is_closed()) {
      cmd_log()->info("Failed to send depth command (not connected?): {}", "channel closed");
    } else {
      brellix::ItemSender<brellix::DepthCommand> tx = **g;
      rt::spawn(deliver_newest_depth(std::move(tx), state));
    }
  }
  co_return true;
}

}  // namespace

boost::asio::awaitable<Result<void>> set_l2_depth(CommandContext ctx, std::uint64_t requested) {
  BackendState& state = *ctx.state;
  if (requested > kMaxDepth) {
    (void)ctx.emitter->emit_all(kDepthStatusEvent, serialize_depth_status(kMaxDepthError));
    co_return err(kMaxDepthError);
  }
  const std::uint64_t depth = std::max(requested, kMinDepth);
  {
    auto g = co_await state.l2_depth.lock();
    *g = depth;
  }
  state.depth_refresh = true;

  const bool asked = co_await ask_client(ctx.state, depth);
  {
    auto g = co_await state.settings.lock();
    g->l2.depth = depth;
    (void)g->save();
  }
  if (asked)
    co_return Result<void>();

  // The symbol is read under the connect lock, so a symbol chosen meanwhile is the one
  // reconnected, never an older one.
  auto connect_guard = co_await state.l2_connect_lock.lock();
  const std::optional<std::string> symbol = co_await live_l2_symbol(ctx);
  if (!symbol)
    co_return Result<void>();
  // A connect that ran meanwhile may have started a client that can simply be asked.
  if (co_await ask_client(ctx.state, depth))
    co_return Result<void>();
  cmd_log()->info("Reconnecting L2 for {} with new depth {}", *symbol, depth);
  auto reconnected = co_await connect_l2_feed_locked(ctx, *symbol);
  // The old connection is gone either way; its ladder must not stay on screen as live.
  if (!reconnected)
    co_await report_failed_reconnect(ctx, *symbol);
  co_return reconnected;
}

}  // namespace morvalen::app::market_data
