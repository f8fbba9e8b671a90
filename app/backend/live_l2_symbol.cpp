/*
 * Copies the symbol and the live flag under two separate locks, so the pair matches only while the
 * caller holds l2_connect_lock.
 */
#include "app/backend/live_l2_symbol.hpp"

#include "app/backend/backend_state.hpp"

namespace morvalen::app {

boost::asio::awaitable<std::optional<std::string>> live_l2_symbol(const CommandContext& ctx) {
  std::optional<std::string> symbol;
  {
    auto g = co_await ctx.state->l2_symbol.lock();
    symbol = *g;
  }
  bool live = false;
  {
    auto g = co_await ctx.state->l2_stream_live.lock();
    live = *g;
  }
  co_return live ? symbol : std::nullopt;
}

}  // namespace morvalen::app
