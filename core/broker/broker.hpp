#pragma once
// Broker: the one interface the trading commands trade through, implemented once per broker
// kind. The application keeps the connected broker as a shared BrokerHandle; every caller
// takes its own copy, so the object lives until the last call on it has returned.
// Implementations guard their own mutable parts: operations may run concurrently.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/broker/broker_error.hpp"
#include "core/records/instrument.hpp"
#include "core/records/order.hpp"
#include "core/records/position.hpp"
#include "core/wire/dxtrade_wire.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::core {

template <class T>
using BrokerResult = Result<T, BrokerError>;

class Broker {
 public:
  virtual ~Broker() = default;

  // side "BUY"/"SELL"; order_type "MARKET", "LIMIT", "STOP_MARKET" or "STOP_LIMIT".
  // Success: the broker's answer, shown to the user.
  virtual BrokerResult<std::string> place_order(std::string_view symbol, std::string_view side,
                                                std::string_view order_type, double quantity,
                                                std::optional<double> limit_price,
                                                std::optional<double> stop_price,
                                                std::string_view time_in_force,
                                                std::optional<std::string_view> position_effect,
                                                std::optional<std::string_view> instrument_id) = 0;
  virtual BrokerResult<std::string> cancel_order(std::string_view account_id,
                                                 std::string_view order_chain_id) = 0;
  virtual BrokerResult<std::string> close_position(std::string_view position_code,
                                                   std::string_view symbol) = 0;
  virtual BrokerResult<std::vector<DxTradeSuggest>> search_symbol(std::string_view query) = 0;
  virtual BrokerResult<Instrument> get_instrument_info(std::string_view symbol) = 0;
  virtual BrokerResult<void> switch_account(std::string_view account_id) = 0;
  virtual BrokerResult<void> subscribe_quotes(const std::vector<std::string>& symbols) = 0;
  virtual BrokerResult<void> subscribe_depth(const std::vector<std::string>& add,
                                             const std::vector<std::string>& remove) = 0;
  virtual BrokerResult<void> subscribe_time_and_sales(const std::vector<std::string>& add,
                                                      const std::vector<std::string>& remove) = 0;
  virtual BrokerResult<std::vector<Position>> get_positions() = 0;
  virtual BrokerResult<std::vector<Order>> get_orders() = 0;
  // "dxtrade" or "ibkr"; cannot fail.
  virtual std::string broker_name() const = 0;
  // from and to in milliseconds since the Unix epoch.
  virtual BrokerResult<void> request_order_history(std::int64_t from, std::int64_t to) = 0;
  virtual BrokerResult<void> request_short_locate(std::string_view symbol, std::int64_t quantity,
                                                  std::string_view destination) = 0;
  virtual BrokerResult<void> accept_short_locate(std::string_view request_id) = 0;
  virtual BrokerResult<void> decline_short_locate(std::string_view request_id) = 0;
  // The connection is being closed; may be called while other operations still run.
  // Cannot fail.
  virtual void disconnect() = 0;
};

using BrokerHandle = std::shared_ptr<Broker>;

}  // namespace morvalen::core
