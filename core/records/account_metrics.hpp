/*
 * Holds account figures that may each be missing, with a table that drives both reading and
 * writing. Struct, enum and table list the same fields in the same order, and a key is turned into
 * an enumerator by its place in the table. A new figure has to be added to all three at the same
 * position.
 */
#pragma once
// AccountMetrics: the twelve account figures, strict JSON numbers, all optional.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/records/record.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::core {

// An absent figure is none, which stays distinct from a figure of 0.
struct AccountMetrics {
  std::optional<double> available_funds;
  std::optional<double> open_pl;
  std::optional<double> equity;
  std::optional<double> initial_margin;
  std::optional<double> maintenance_margin;
  std::optional<double> net_liquidation;
  std::optional<double> cash_without_loan;
  std::optional<double> stock_buying_power;
  std::optional<double> settled_funds;
  std::optional<double> day_closed_pl;
  std::optional<double> day_net_pl;
  std::optional<double> day_open_pl;

  // Compares as doubles do: two absent figures are equal, but a figure holding NaN is unequal even
  // to itself.
  bool operator==(const AccountMetrics&) const = default;
};

// Each value is the zero-based position of the field in RecordInfo<AccountMetrics>, so the
// enumerators must not be reordered alone.
enum class AccountMetricsField : uint8_t {
  AvailableFunds,
  OpenPl,
  Equity,
  InitialMargin,
  MaintenanceMargin,
  NetLiquidation,
  CashWithoutLoan,
  StockBuyingPower,
  SettledFunds,
  DayClosedPl,
  DayNetPl,
  DayOpenPl,
  // Has to stay last: its value, 12, is checked against the table size and also serves as the
  // answer for an unknown key.
  Ignore,
};

AccountMetricsField account_metrics_field_from_name(std::string_view name);

// null gives none.
Result<std::optional<AccountMetrics>, std::string> deserialize_account_metrics(
    const nlohmann::json& value);

void serialize_account_metrics(const AccountMetrics& metrics, std::string& out);
std::string serialize_account_metrics(const AccountMetrics& metrics);
nlohmann::json serialize_account_metrics_value(const AccountMetrics& metrics);
std::string debug_text(const AccountMetrics& metrics);

// Must be visible before a template uses RecordInfo<AccountMetrics>, which is why it sits in the
// header beside the struct.
template <>
struct RecordInfo<AccountMetrics> {
  static constexpr std::string_view name = "AccountMetrics";
  static constexpr auto fields = std::make_tuple(
      field<OptNumber, &AccountMetrics::available_funds>("availableFunds", "available_funds"),
      field<OptNumber, &AccountMetrics::open_pl>("openPl", "open_pl"),
      field<OptNumber, &AccountMetrics::equity>("equity", "equity"),
      field<OptNumber, &AccountMetrics::initial_margin>("initialMargin", "initial_margin"),
      field<OptNumber, &AccountMetrics::maintenance_margin>("maintenanceMargin",
                                                            "maintenance_margin"),
      field<OptNumber, &AccountMetrics::net_liquidation>("netLiquidation", "net_liquidation"),
      field<OptNumber, &AccountMetrics::cash_without_loan>("cashWithoutLoan", "cash_without_loan"),
      field<OptNumber, &AccountMetrics::stock_buying_power>("stockBuyingPower",
                                                            "stock_buying_power"),
      field<OptNumber, &AccountMetrics::settled_funds>("settledFunds", "settled_funds"),
      field<OptNumber, &AccountMetrics::day_closed_pl>("dayClosedPl", "day_closed_pl"),
      field<OptNumber, &AccountMetrics::day_net_pl>("dayNetPl", "day_net_pl"),
      field<OptNumber, &AccountMetrics::day_open_pl>("dayOpenPl", "day_open_pl"));
};

}  // namespace morvalen::core
