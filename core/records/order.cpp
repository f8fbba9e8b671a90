/*
 * Connects orders and legs to the shared record templates. Reading a whole order also reads its
 * legs, because the order's table holds a list of leg records; the leg functions serve legs
 * handled alone.
 */
#include "core/records/order.hpp"

namespace morvalen::core {

// An order has 28 fields, counting the four that are read but not written.
static_assert(std::tuple_size_v<decltype(RecordInfo<Order>::fields)> ==
              static_cast<size_t>(OrderField::Ignore));
// A leg has 8 fields, numbered apart from those of the order.
static_assert(std::tuple_size_v<decltype(RecordInfo<OrderLeg>::fields)> ==
              static_cast<size_t>(OrderLegField::Ignore));

OrderField order_field_from_name(std::string_view name) {
  int i = record_field_index<Order>(name);
  // Relies on the enum following the table: legs is entry 13, and so is Legs. The test for a
  // negative index must come first, as the cast would turn it into a meaningless enumerator.
  return i < 0 ? OrderField::Ignore : static_cast<OrderField>(i);
}

OrderLegField order_leg_field_from_name(std::string_view name) {
  int i = record_field_index<OrderLeg>(name);
  // Looks in the leg's table, so a key known only to orders, such as status, gives Ignore.
  return i < 0 ? OrderLegField::Ignore : static_cast<OrderLegField>(i);
}

Result<std::vector<Order>, std::string> deserialize_orders(const nlohmann::json& value) {
  return read_record_list<Order>(value);
}
Result<Order, std::string> deserialize_order(const nlohmann::json& value) {
  return read_record<Order>(value);
}
Result<Order, std::string> deserialize_order_text(std::string_view json_text) {
  return read_record_text<Order>(json_text);
}
Result<OrderLeg, std::string> deserialize_order_leg(const nlohmann::json& value) {
  return read_record<OrderLeg>(value);
}
Result<OrderLeg, std::string> deserialize_order_leg_text(std::string_view json_text) {
  return read_record_text<OrderLeg>(json_text);
}

void serialize_order(const Order& order, std::string& out) {
  write_record(out, order);
}
std::string serialize_order(const Order& order) {
  return record_to_json_text(order);
}
nlohmann::json serialize_order_value(const Order& order) {
  return record_to_json_value(order);
}
void serialize_order_leg(const OrderLeg& leg, std::string& out) {
  write_record(out, leg);
}

std::string debug_text(const Order& order) {
  return record_debug_text(order);
}
std::string debug_text(const OrderLeg& leg) {
  return record_debug_text(leg);
}

}  // namespace morvalen::core
