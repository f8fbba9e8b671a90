// search_symbol and subscribe_quotes.

#include <string>
#include <utility>

#include "app/backend/backend_state.hpp"
#include "app/trading_cmds/broker_call.hpp"
#include "app/trading_cmds/search_rules.hpp"
#include "app/trading_cmds/trading_cmds.hpp"
#include "platform/json/json_writer.hpp"
#include "platform/rt/upper_case.hpp"

namespace morvalen::app::trading_cmds {

Task<std::optional<SymbolRecord>> search_symbol(CommandContext ctx, std::string query) {
  const std::string upper = rt::to_upper(query);
  {
    auto state = co_await ctx.state->trading_state.lock();
    if (*state)
      if (auto found = cached_record((*state)->instruments, upper))
        co_return found;
  }
  core::BrokerHandle broker = co_await broker_handle(*ctx.state);
  if (!broker)
    co_return err(kNotConnected);

  // A failed or empty search falls through to the instrument lookup, without a line.
  auto search = [upper](core::Broker& b) { return b.search_symbol(upper); };
  auto matches = co_await run_blocking(broker, std::move(search));
  if (!matches)
    co_return err(std::move(matches).error());
  if (*matches)
    if (auto found = record_from_matches(**matches, upper))
      co_return found;

  auto lookup = [upper](core::Broker& b) { return b.get_instrument_info(upper); };
  auto instrument = co_await run_blocking(std::move(broker), std::move(lookup));
  if (!instrument)
    co_return err(std::move(instrument).error());
  if (!*instrument)
    co_return std::optional<SymbolRecord>();
  co_return std::optional<SymbolRecord>(record_from_instrument(**instrument, true));
}

Task<void> subscribe_quotes(CommandContext ctx, std::vector<std::string> symbols) {
  core::BrokerHandle broker = co_await broker_handle(*ctx.state);
  if (!broker)
    co_return err(kNotConnected);
  auto op = [symbols = std::move(symbols)](core::Broker& b) { return b.subscribe_quotes(symbols); };
  auto outcome = co_await run_blocking(std::move(broker), std::move(op));
  if (!outcome)
    co_return err(std::move(outcome).error());
  if (!*outcome)
    co_return err("Subscribe failed: " + outcome->error().display());
  co_return Result<void>();
}

}  // namespace morvalen::app::trading_cmds
