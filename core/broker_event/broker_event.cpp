#include "core/broker_event/broker_event.hpp"

namespace morvalen::core {

std::string_view broker_event_name(const BrokerEvent& event) {
  static constexpr std::string_view kNames[] = {
      "Accounts",          "AccountSwitched", "AccountMetrics", "Orders",
      "Positions",         "Instruments",     "PriceUpdate",    "ShortLocateDestinations",
      "ShortLocateUpdate", "OrderRejection",  "Depth",          "Trades",
      "DefaultRoutes",     "UserSettings",    "StreamIdle"};
  static_assert(std::size(kNames) == std::variant_size_v<BrokerEvent>);
  return kNames[event.index()];
}

}  // namespace morvalen::core
