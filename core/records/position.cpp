/*
 * Binds the generic record engine to Position and PositionKey, so callers use plain functions
 * while the templates are instantiated here. Key lookup, reading, writing and debug text all
 * follow the two RecordInfo tables.
 */
#include "core/records/position.hpp"

namespace morvalen::core {

// Keeps enum and table equally long, with Ignore just past the last field. Only the count is
// compared, so the order has to be kept equal by hand.
static_assert(std::tuple_size_v<decltype(RecordInfo<Position>::fields)> ==
              static_cast<size_t>(PositionField::Ignore));
static_assert(std::tuple_size_v<decltype(RecordInfo<PositionKey>::fields)> ==
              static_cast<size_t>(PositionKeyField::Ignore));

PositionField position_field_from_name(std::string_view name) {
  // The key positionKey has index 2 and gives PositionField::PositionKey; an unknown key gives -1
  // and so Ignore.
  int i = record_field_index<Position>(name);
  return i < 0 ? PositionField::Ignore : static_cast<PositionField>(i);
}
PositionKeyField position_key_field_from_name(std::string_view name) {
  int i = record_field_index<PositionKey>(name);
  return i < 0 ? PositionKeyField::Ignore : static_cast<PositionKeyField>(i);
}

Result<Position, std::string> deserialize_position(const nlohmann::json& value) {
  return read_record<Position>(value);
}
Result<std::vector<Position>, std::string> deserialize_positions(const nlohmann::json& value) {
  return read_record_list<Position>(value);
}
Result<std::optional<PositionKey>, std::string> deserialize_position_key(
    const nlohmann::json& value) {
  return read_json_value<OptionalKind<RecordKind<PositionKey>>>(value);
}

// Appends to out and keeps what it already holds.
void serialize_position(const Position& position, std::string& out) {
  write_record(out, position);
}
std::string serialize_position(const Position& position) {
  return record_to_json_text(position);
}
nlohmann::json serialize_position_value(const Position& position) {
  return record_to_json_value(position);
}
void serialize_position_key(const PositionKey& key, std::string& out) {
  write_record(out, key);
}
std::string debug_text(const Position& position) {
  return record_debug_text(position);
}
std::string debug_text(const PositionKey& key) {
  return record_debug_text(key);
}

}  // namespace morvalen::core
