#include "app/settings/payloads.hpp"

namespace morvalen::app::settings {

Result<ConfigPayload, std::string> read_config_payload(const nlohmann::json& value) {
  return core::read_record<ConfigPayload>(value);
}

Result<OrderSettingsPayload, std::string> read_order_settings_payload(const nlohmann::json& value) {
  return core::read_record<OrderSettingsPayload>(value);
}

}  // namespace morvalen::app::settings
