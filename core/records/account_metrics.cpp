/*
 * Binds the shared record templates to AccountMetrics. A JSON key becomes an enumerator through
 * its index in the field table, so table and enum have to run in the same order.
 */
#include "core/records/account_metrics.hpp"

namespace morvalen::core {

// Ignore stands last, so its value is the number of real fields, here 12. This catches a field
// added on one side only, not two swapped entries.
static_assert(std::tuple_size_v<decltype(RecordInfo<AccountMetrics>::fields)> ==
              static_cast<size_t>(AccountMetricsField::Ignore));

AccountMetricsField account_metrics_field_from_name(std::string_view name) {
  int i = record_field_index<AccountMetrics>(name);
  // The key openPl has index 1, which is OpenPl; a negative index means no match.
  return i < 0 ? AccountMetricsField::Ignore : static_cast<AccountMetricsField>(i);
}

Result<std::optional<AccountMetrics>, std::string> deserialize_account_metrics(
    const nlohmann::json& value) {
  return read_json_value<OptionalKind<RecordKind<AccountMetrics>>>(value);
}

void serialize_account_metrics(const AccountMetrics& metrics, std::string& out) {
  write_record(out, metrics);
}
std::string serialize_account_metrics(const AccountMetrics& metrics) {
  return record_to_json_text(metrics);
}
nlohmann::json serialize_account_metrics_value(const AccountMetrics& metrics) {
  return record_to_json_value(metrics);
}
std::string debug_text(const AccountMetrics& metrics) {
  return record_debug_text(metrics);
}

}  // namespace morvalen::core
