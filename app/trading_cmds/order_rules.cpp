#include "app/trading_cmds/order_rules.hpp"

#include <cmath>

namespace morvalen::app::trading_cmds {

namespace {

bool same(const std::optional<std::string>& stored, std::string_view upper) {
  return stored && *stored == upper;
}

}  // namespace

std::optional<std::string> instrument_id_for(const core::AppState& state, std::string_view upper) {
  for (const auto& instrument : state.instruments)
    if (same(instrument.symbol, upper))
      return instrument.id;
  return std::nullopt;
}

std::optional<std::string> closing_effect(const core::AppState& state, std::string_view upper,
                                          std::string_view side) {
  for (const auto& position : state.positions) {
    if (!same(position.symbol, upper))
      continue;
    if (!position.quantity)
      return std::nullopt;
    const double q = *position.quantity;
    if ((q > 0 && side == "SELL") || (q < 0 && side == "BUY"))
      return std::string("CLOSING");
    return std::nullopt;
  }
  return std::nullopt;
}

const core::Position* find_close_position(const core::AppState& state, std::string_view upper) {
  for (const auto& position : state.positions) {
    if (same(position.symbol, upper))
      return &position;
    if (position.position_key && same(position.position_key->position_code, upper))
      return &position;
  }
  return nullptr;
}

double close_quantity(double size, double fraction) {
  if (fraction >= 1)
    return size;
  double part = std::ceil(size * fraction);
  if (part < 1)
    part = 1;
  return part < size ? part : size;
}

Result<void> check_order_values(const PlaceOrderArgs& args) {
  if (!std::isfinite(args.quantity) || args.quantity <= 0)
    return err("Quantity must be a number above 0");
  if (args.price && !std::isfinite(*args.price))
    return err("Price must be a finite number");
  if (args.stop_price && !std::isfinite(*args.stop_price))
    return err("Stop price must be a finite number");
  if ((args.order_type == "LIMIT" || args.order_type == "STOP_LIMIT") && !args.price)
    return err(args.order_type + " order needs a price");
  return {};
}

}  // namespace morvalen::app::trading_cmds
