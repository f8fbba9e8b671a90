/*
 * Lets several threads share one broker: the client slot has a mutex, the account id a shared
 * mutex, and the shutdown flag is atomic. ibkr_connect builds the object once the connection
 * stands and the account is chosen, then hands the flag to the event stream. The two locks are not
 * held together, so there is no lock order to keep.
 */
#pragma once
// IbkrBroker: the Broker over one TWS connection. Holds the shutdown flag the stream threads
// watch, the client slot that disconnect empties, and the selected account.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "core/broker/broker.hpp"
#include "core/ibkr/timings.hpp"
#include "platform/tws/client.hpp"

namespace morvalen::ibkr {

// The mutex members rule out copying and moving, so the object is passed around by shared_ptr.
class IbkrBroker final : public core::Broker {
 public:
  IbkrBroker(tws::Client client, std::string account, IbkrTimings timings = {});

  core::BrokerResult<std::string> place_order(
      std::string_view symbol, std::string_view side, std::string_view order_type, double quantity,
      std::optional<double> limit_price, std::optional<double> stop_price,
      std::string_view time_in_force, std::optional<std::string_view> position_effect,
      std::optional<std::string_view> instrument_id) override;
  // order_chain_id is the text that get_orders puts in that field, the TWS order id in decimal. It
  // alone selects the order; account_id is not consulted.
  core::BrokerResult<std::string> cancel_order(std::string_view account_id,
                                               std::string_view order_chain_id) override;
  core::BrokerResult<std::string> close_position(std::string_view position_code,
                                                 std::string_view symbol) override;
  core::BrokerResult<std::vector<core::DxTradeSuggest>> search_symbol(
      std::string_view query) override;
  core::BrokerResult<core::Instrument> get_instrument_info(std::string_view symbol) override;
  core::BrokerResult<void> switch_account(std::string_view account_id) override;
  core::BrokerResult<void> subscribe_quotes(const std::vector<std::string>& symbols) override;
  core::BrokerResult<void> subscribe_depth(const std::vector<std::string>& add,
                                           const std::vector<std::string>& remove) override;
  core::BrokerResult<void> subscribe_time_and_sales(
      const std::vector<std::string>& add, const std::vector<std::string>& remove) override;
  core::BrokerResult<std::vector<core::Position>> get_positions() override;
  core::BrokerResult<std::vector<core::Order>> get_orders() override;
  std::string broker_name() const override;
  core::BrokerResult<void> request_order_history(std::int64_t from, std::int64_t to) override;
  core::BrokerResult<void> request_short_locate(std::string_view symbol, std::int64_t quantity,
                                                std::string_view destination) override;
  core::BrokerResult<void> accept_short_locate(std::string_view request_id) override;
  core::BrokerResult<void> decline_short_locate(std::string_view request_id) override;
  void disconnect() override;

  // A copy of the selected account id.
  std::string account() const;
  // Refers to the member itself, so a thread that may outlive the broker must copy the shared_ptr.
  const std::shared_ptr<std::atomic<bool>>& shutdown_flag() const { return shutdown_; }
  const IbkrTimings& timings() const { return timings_; }

 private:
  friend core::BrokerResult<tws::Client> ibkr_current_client(const IbkrBroker& broker);

  // The pointer is set at construction and not reassigned, so reading it needs no lock. The flag
  // goes from false to true and is not lowered again.
  std::shared_ptr<std::atomic<bool>> shutdown_;
  // Mutable because ibkr_current_client locks it through a const broker.
  mutable std::mutex client_mu_;
  // Filled from construction until disconnect; nothing refills it, so a new connection needs a new
  // broker.
  std::optional<tws::Client> client_;
  mutable std::shared_mutex account_mu_;
  std::string account_;
  IbkrTimings timings_;
};

// A new handle to the client, or "IBKR client disconnected" once disconnect has run.
core::BrokerResult<tws::Client> ibkr_current_client(const IbkrBroker& broker);

}  // namespace morvalen::ibkr
