#include "core/settings/sections.hpp"

namespace morvalen::core {

std::string_view broker_type_name(BrokerType type) {
  return type == BrokerType::Ibkr ? "ibkr" : "dxtrade";
}

std::optional<BrokerType> broker_type_from_name(std::string_view name) {
  if (name == "dxtrade") {
    return BrokerType::DxTrade;
  }
  if (name == "ibkr") {
    return BrokerType::Ibkr;
  }
  return std::nullopt;
}

std::vector<HotkeyBinding> default_hotkeys() {
  return {
      {"Shift+!", "limit_buy", 1.0, std::nullopt},
      {"Shift+@", "limit_buy", 2.0, std::nullopt},
      {"Alt+1", "limit_sell", 1.0, 0.05},
      {"Alt+2", "limit_sell", 2.0, 0.05},
      {"Shift+C", "close_half", std::nullopt, std::nullopt},
      {"Shift+X", "close_position", std::nullopt, std::nullopt},
  };
}

}  // namespace morvalen::core
