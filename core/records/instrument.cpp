/*
 * Connects the instrument functions to the shared record templates, with one entry for parsed
 * JSON, one for text and one for a list. The field table in the header decides which keys are read
 * and written, so changes to the format belong there.
 */
#include "core/records/instrument.hpp"

namespace morvalen::core {

// Compares 17 table entries with the value of Ignore; the order of the entries is not checked.
static_assert(std::tuple_size_v<decltype(RecordInfo<Instrument>::fields)> ==
              static_cast<size_t>(InstrumentField::Ignore));

InstrumentField instrument_field_from_name(std::string_view name) {
  int i = record_field_index<Instrument>(name);
  // The cast relies on equal order: lotSize is entry 12, and so is LotSize.
  return i < 0 ? InstrumentField::Ignore : static_cast<InstrumentField>(i);
}

Result<Instrument, std::string> deserialize_instrument(const nlohmann::json& value) {
  return read_record<Instrument>(value);
}
Result<Instrument, std::string> deserialize_instrument_text(std::string_view json_text) {
  return read_record_text<Instrument>(json_text);
}
Result<std::vector<Instrument>, std::string> deserialize_instruments(const nlohmann::json& value) {
  return read_record_list<Instrument>(value);
}

void serialize_instrument(const Instrument& instrument, std::string& out) {
  write_record(out, instrument);
}
std::string serialize_instrument(const Instrument& instrument) {
  return record_to_json_text(instrument);
}
nlohmann::json serialize_instrument_value(const Instrument& instrument) {
  return record_to_json_value(instrument);
}
std::string debug_text(const Instrument& instrument) {
  return record_debug_text(instrument);
}

}  // namespace morvalen::core
