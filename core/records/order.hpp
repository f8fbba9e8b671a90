/*
 * Models an order and its legs as optional members, with a table for each that steers reading,
 * writing and debug text. A body or stored text passes through the table into the struct, and the
 * nested leg table handles each element of the legs. Reading and writing are not symmetric: four
 * order members are read but left out when written, so an order read back from its own output can
 * differ from the first. Each enum numbers the entries of its table and has to keep the same
 * order.
 */
#pragma once
// Order and OrderLeg: one broker order and one of its legs, broker-neutral, laid out as the
// DXtrade server's order record with its camelCase keys. Read from a parsed body or from the
// order journal's stored text; written as the JSON the page and the journal use.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/records/record.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::core {

// Has its own instrument, prices and quantities, apart from the members of the same name in the
// order; nothing here keeps the two in step.
struct OrderLeg {
  std::optional<std::string> instrument;
  std::optional<std::string> position_effect;
  std::optional<double> price;
  std::optional<double> leg_ratio;
  std::optional<double> quantity;
  std::optional<double> filled_quantity;
  std::optional<double> remaining_quantity;
  std::optional<double> average_price;

  // A leg with a NaN figure is unequal to itself, and so is an order that contains it.
  bool operator==(const OrderLeg&) const = default;
};

// Every member is optional, because brokers fill in different parts; none means not given, which
// differs from 0, false or an empty text.
struct Order {
  std::optional<std::string> account;
  // Kept as text even if the broker sends a number, so compare it as text.
  std::optional<std::string> order_id;
  std::optional<std::string> order_code;
  std::optional<int64_t> version;
  std::optional<std::string> client_order_id;
  std::optional<std::string> action_code;
  // Stored as received; it isn't derived from the legs list, which may be absent.
  std::optional<int64_t> leg_count;
  std::optional<std::string> order_type;
  std::optional<std::string> instrument;
  std::optional<std::string> status;
  std::optional<bool> final_status;
  std::optional<std::string> side;
  std::optional<std::string> tif;
  // Three states are possible: no list, an empty list and a list with legs. Test for a value
  // before looping.
  std::optional<std::vector<OrderLeg>> legs;
  std::optional<std::string> issue_time;
  std::optional<std::string> transaction_time;
  std::optional<std::string> order_chain_id;
  std::optional<double> quantity;
  std::optional<double> limit_price;
  std::optional<double> average_price;
  std::optional<double> filled_quantity;
  std::optional<double> remaining_quantity;
  std::optional<std::string> reject_reason;
  // Separate from tif above: the two have different JSON keys, and neither is filled from the
  // other.
  std::optional<std::string> time_in_force;
  // Not written back: the server's instrument data and its integer times.
  std::optional<nlohmann::json> instruments;
  // Integers as received, unlike issue_time and transaction_time, which are texts.
  std::optional<int64_t> created_time;
  std::optional<int64_t> modified_time;
  std::optional<int64_t> last_fill_time;

  // Includes the four unwritten members, so an order and its journal copy can compare unequal with
  // the same status and figures.
  bool operator==(const Order&) const = default;
};

// The field a JSON key names, in declaration order; Ignore for any other key.
enum class OrderField : uint8_t {
  Account,
  OrderId,
  OrderCode,
  Version,
  ClientOrderId,
  ActionCode,
  LegCount,
  OrderType,
  Instrument,
  Status,
  FinalStatus,
  Side,
  Tif,
  Legs,
  IssueTime,
  TransactionTime,
  OrderChainId,
  Quantity,
  LimitPrice,
  AveragePrice,
  FilledQuantity,
  RemainingQuantity,
  RejectReason,
  TimeInForce,
  Instruments,
  CreatedTime,
  ModifiedTime,
  LastFillTime,
  // Must stay last; its value, 28, is compared with the table size when compiling.
  Ignore,
};

// Numbered from 0 on its own, so Instrument is 0 here but 8 in OrderField; the two enums can't be
// mixed.
enum class OrderLegField : uint8_t {
  Instrument,
  PositionEffect,
  Price,
  LegRatio,
  Quantity,
  FilledQuantity,
  RemainingQuantity,
  AveragePrice,
  // Its value is 8, the number of leg fields.
  Ignore,
};

// Matches JSON keys, so type gives OrderType and orderType gives Ignore.
OrderField order_field_from_name(std::string_view name);
OrderLegField order_leg_field_from_name(std::string_view name);

// Readers: the first fault as one error text, nothing else.
Result<std::vector<Order>, std::string> deserialize_orders(const nlohmann::json& value);
Result<Order, std::string> deserialize_order(const nlohmann::json& value);
// For callers that hold raw JSON text; malformed text is an error like any other fault.
Result<Order, std::string> deserialize_order_text(std::string_view json_text);
Result<OrderLeg, std::string> deserialize_order_leg(const nlohmann::json& value);
Result<OrderLeg, std::string> deserialize_order_leg_text(std::string_view json_text);

// Writers: the 24 written keys in order, absent and non-finite values as null.
void serialize_order(const Order& order, std::string& out);
// Returns a new string, where the overload above fills one the caller owns.
std::string serialize_order(const Order& order);
// Gives a JSON value for building into a larger document, with the same keys as the text form.
nlohmann::json serialize_order_value(const Order& order);
// The only writer for a single leg; within an order the legs are written along with it.
void serialize_order_leg(const OrderLeg& leg, std::string& out);

// Debug text: the record name and every field, absent ones as None.
std::string debug_text(const Order& order);
std::string debug_text(const OrderLeg& leg);

// Stands before the order's table because that one refers to leg records, and a specialization has
// to be declared before it is first used.
template <>
struct RecordInfo<OrderLeg> {
  static constexpr std::string_view name = "OrderLeg";
  // The figures have the lenient kind: one that is not a JSON number, such as the text "12.5",
  // becomes none and does not fail the leg.
  static constexpr auto fields = std::make_tuple(
      field<OptText, &OrderLeg::instrument>("instrument", "instrument"),
      field<OptText, &OrderLeg::position_effect>("positionEffect", "position_effect"),
      field<LenientNumberKind, &OrderLeg::price>("price", "price"),
      field<LenientNumberKind, &OrderLeg::leg_ratio>("legRatio", "leg_ratio"),
      field<LenientNumberKind, &OrderLeg::quantity>("quantity", "quantity"),
      field<LenientNumberKind, &OrderLeg::filled_quantity>("filledQuantity", "filled_quantity"),
      field<LenientNumberKind, &OrderLeg::remaining_quantity>("remainingQuantity",
                                                              "remaining_quantity"),
      field<LenientNumberKind, &OrderLeg::average_price>("averagePrice", "average_price"));
};

// The last four entries end in false, which keeps them out of the written form: 28 fields less 4
// leaves the 24 written keys. The two Missing arguments are spelled out there only to reach that
// last parameter.
template <>
struct RecordInfo<Order> {
  static constexpr std::string_view name = "Order";
  // Entry order sets the order of the written keys and the enum numbering, so insert a field at
  // the same place in both. Order id and chain id accept numbers as well as text, while order_code
  // and client_order_id have the plain text kind. The order's figures are as lenient as a leg's;
  // version and leg_count are not.
  static constexpr auto fields = std::make_tuple(
      field<OptText, &Order::account>("account", "account"),
      field<LenientTextKind, &Order::order_id>("orderId", "order_id"),
      field<OptText, &Order::order_code>("orderCode", "order_code"),
      field<OptInteger, &Order::version>("version", "version"),
      field<OptText, &Order::client_order_id>("clientOrderId", "client_order_id"),
      field<OptText, &Order::action_code>("actionCode", "action_code"),
      field<OptInteger, &Order::leg_count>("legCount", "leg_count"),
      field<OptText, &Order::order_type>("type", "order_type"),
      field<OptText, &Order::instrument>("instrument", "instrument"),
      field<OptText, &Order::status>("status", "status"),
      field<OptFlag, &Order::final_status>("finalStatus", "final_status"),
      field<OptText, &Order::side>("side", "side"), field<OptText, &Order::tif>("tif", "tif"),
      field<OptionalKind<ListKind<RecordKind<OrderLeg>>>, &Order::legs>("legs", "legs"),
      field<OptText, &Order::issue_time>("issueTime", "issue_time"),
      field<OptText, &Order::transaction_time>("transactionTime", "transaction_time"),
      field<LenientTextKind, &Order::order_chain_id>("orderChainId", "order_chain_id"),
      field<LenientNumberKind, &Order::quantity>("quantity", "quantity"),
      field<LenientNumberKind, &Order::limit_price>("limitPrice", "limit_price"),
      field<LenientNumberKind, &Order::average_price>("averagePrice", "average_price"),
      field<LenientNumberKind, &Order::filled_quantity>("filledQuantity", "filled_quantity"),
      field<LenientNumberKind, &Order::remaining_quantity>("remainingQuantity",
                                                           "remaining_quantity"),
      field<OptText, &Order::reject_reason>("rejectReason", "reject_reason"),
      field<OptText, &Order::time_in_force>("timeInForce", "time_in_force"),
      field<OptionalKind<AnyKind>, &Order::instruments>("instruments", "instruments",
                                                        Missing::Default, Missing::Default, false),
      field<OptInteger, &Order::created_time>("createdTime", "created_time", Missing::Default,
                                              Missing::Default, false),
      field<OptInteger, &Order::modified_time>("modifiedTime", "modified_time", Missing::Default,
                                               Missing::Default, false),
      field<OptInteger, &Order::last_fill_time>("lastFillTime", "last_fill_time", Missing::Default,
                                                Missing::Default, false));
};

}  // namespace morvalen::core
