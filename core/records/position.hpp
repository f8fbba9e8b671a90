/*
 * Declares two plain data records, the enums that number their JSON keys, and the RecordInfo
 * tables that tie each key to a member and a value kind. The functions take their behaviour from
 * those tables. A new field therefore needs a struct member, an enum entry and a table entry, with
 * the last two at the same place in their lists. No field is marked required, so absent keys just
 * leave members empty.
 */
#pragma once
// Position and PositionKey: one open position of an account and the key by which the broker
// names it. Read from the elements of a POSITIONS body; written for the trading state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/records/record.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::core {

struct PositionKey {
  std::optional<std::string> instrument_id;  // a number sent here becomes its decimal text
  std::optional<std::string> position_code;

  bool operator==(const PositionKey&) const = default;
};

// An empty JSON object reads as a Position with every member empty. An explicit null has the same
// effect, so the two cannot be told apart afterwards.
struct Position {
  std::optional<std::string> uid;
  std::optional<std::string> account_id;
  std::optional<PositionKey> position_key;
  std::optional<double> quantity;  // positive long, negative short
  std::optional<double> cost;
  std::optional<double> cost_basis;
  std::optional<double> open_cost;
  std::optional<double> margin_rate;
  std::optional<int64_t> time;
  std::optional<int64_t> modified_time;
  std::optional<std::string> user_login;
  std::optional<nlohmann::json> take_profit;  // held unparsed, never null
  std::optional<nlohmann::json> stop_loss;    // held unparsed, never null
  std::optional<std::string> symbol;

  // Two positions that both hold NaN in the same number compare unequal, because NaN never equals
  // itself.
  bool operator==(const Position&) const = default;
};

// The values are cast from table indexes, so this order has to match RecordInfo<Position>::fields:
// costBasis is index 5 and CostBasis is 5.
enum class PositionField : uint8_t {
  Uid,
  AccountId,
  PositionKey,
  Quantity,
  Cost,
  CostBasis,
  OpenCost,
  MarginRate,
  Time,
  ModifiedTime,
  UserLogin,
  TakeProfit,
  StopLoss,
  Symbol,
  Ignore,
};
enum class PositionKeyField : uint8_t { InstrumentId, PositionCode, Ignore };

// Matches the JSON spelling exactly: accountId is found, while account_id gives Ignore.
PositionField position_field_from_name(std::string_view name);
PositionKeyField position_key_field_from_name(std::string_view name);

Result<Position, std::string> deserialize_position(const nlohmann::json& value);
// The elements of a POSITIONS body; the first failing element fails the whole list.
Result<std::vector<Position>, std::string> deserialize_positions(const nlohmann::json& value);
// null gives none.
Result<std::optional<PositionKey>, std::string> deserialize_position_key(
    const nlohmann::json& value);

void serialize_position(const Position& position, std::string& out);
std::string serialize_position(const Position& position);
nlohmann::json serialize_position_value(const Position& position);
void serialize_position_key(const PositionKey& key, std::string& out);
std::string debug_text(const Position& position);
std::string debug_text(const PositionKey& key);

template <>
struct RecordInfo<PositionKey> {
  static constexpr std::string_view name = "PositionKey";
  // The order here is also the element order of the positional array form, so moving an entry
  // changes how such input is read.
  static constexpr auto fields = std::make_tuple(
      field<LenientTextKind, &PositionKey::instrument_id>("instrumentId", "instrument_id"),
      field<OptText, &PositionKey::position_code>("positionCode", "position_code"));
};

template <>
struct RecordInfo<Position> {
  static constexpr std::string_view name = "Position";
  // OptInteger refuses fractions, so a time of 1.5 fails the whole position, whereas OptNumber
  // takes whole numbers as well.
  static constexpr auto fields = std::make_tuple(
      field<OptText, &Position::uid>("uid", "uid"),
      field<OptText, &Position::account_id>("accountId", "account_id"),
      field<OptionalKind<RecordKind<PositionKey>>, &Position::position_key>("positionKey",
                                                                            "position_key"),
      field<OptNumber, &Position::quantity>("quantity", "quantity"),
      field<OptNumber, &Position::cost>("cost", "cost"),
      field<OptNumber, &Position::cost_basis>("costBasis", "cost_basis"),
      field<OptNumber, &Position::open_cost>("openCost", "open_cost"),
      field<OptNumber, &Position::margin_rate>("marginRate", "margin_rate"),
      field<OptInteger, &Position::time>("time", "time"),
      field<OptInteger, &Position::modified_time>("modifiedTime", "modified_time"),
      field<OptText, &Position::user_login>("userLogin", "user_login"),
      field<OptionalKind<AnyKind>, &Position::take_profit>("takeProfit", "take_profit"),
      field<OptionalKind<AnyKind>, &Position::stop_loss>("stopLoss", "stop_loss"),
      field<OptText, &Position::symbol>("symbol", "symbol"));
};

}  // namespace morvalen::core
