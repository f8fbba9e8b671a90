/*
 * Pairs a plain struct with a compile-time table, RecordInfo<Account>, that ties each member to
 * its JSON key and its own name. The functions are thin fronts to templates driven by that table.
 * A new member therefore needs a table entry as well: without one it would still count in equality
 * but be absent from the written forms.
 */
#pragma once
// Account: one trading account of the login, as the trading state holds and the page shows it.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/records/record.hpp"

namespace morvalen::core {

struct Account {
  // The one member that is not optional; when nothing was set it is an empty text, not an absent
  // value.
  std::string id;
  std::optional<std::string> account_code;
  std::optional<bool> paper_money;
  std::optional<std::string> cash_type;
  std::optional<std::vector<std::string>> trade_asset_types;
  std::optional<std::string> currency;

  bool operator==(const Account&) const = default;
};

void serialize_account(const Account& account, std::string& out);
std::string serialize_account(const Account& account);
nlohmann::json serialize_account_value(const Account& account);
std::string debug_text(const Account& account);

template <>
struct RecordInfo<Account> {
  static constexpr std::string_view name = "Account";
  static constexpr auto fields =
      std::make_tuple(field<TextKind, &Account::id>("id", "id"),
                      field<OptText, &Account::account_code>("accountCode", "account_code"),
                      field<OptFlag, &Account::paper_money>("paperMoney", "paper_money"),
                      field<OptText, &Account::cash_type>("cashType", "cash_type"),
                      field<OptionalKind<ListKind<TextKind>>, &Account::trade_asset_types>(
                          "tradeAssetTypes", "trade_asset_types"),
                      field<OptText, &Account::currency>("currency", "currency"));
};

}  // namespace morvalen::core
