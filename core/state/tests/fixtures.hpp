#pragma once
// Small records for the trading-state tests.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/state/app_state.hpp"

namespace morvalen::core::fixtures {

Account account(const std::string& id);
// A position of `account` on instrument `instrument_id` (position code "PC-<id>").
Position position(const std::string& account, const std::string& instrument_id, double quantity);
Order order(const std::string& code, const std::string& id, const std::string& instrument,
            const std::string& status);
Instrument instrument(const std::string& id, const std::string& symbol);
AccountMetrics metrics(double equity);
AccountMetrics only_open_pl(double open_pl);
PriceQuote quote(const std::string& symbol, std::optional<double> bid, std::optional<double> ask,
                 std::optional<double> last, std::optional<std::int64_t> timestamp = {},
                 std::optional<std::int64_t> volume = {});
ShortLocateRequest locate(const std::string& id, const std::string& symbol,
                          ShortLocateStatus status);
ShortLocateRequest quoted_locate(const std::string& id, const std::string& symbol);
OrderRejection rejection(const std::string& code, const std::string& symbol,
                         const std::string& reason);

// The record's own JSON form, read back as an ordered value.
nlohmann::ordered_json json_of(const Account& v);
nlohmann::ordered_json json_of(const Position& v);
nlohmann::ordered_json json_of(const Order& v);
nlohmann::ordered_json json_of(const Instrument& v);
nlohmann::ordered_json json_of(const AccountMetrics& v);
nlohmann::ordered_json json_of(const PriceQuote& v);
nlohmann::ordered_json json_of(const ShortLocateRequest& v);

}  // namespace morvalen::core::fixtures
