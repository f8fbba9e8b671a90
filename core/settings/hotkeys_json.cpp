#include "core/settings/hotkeys_json.hpp"

namespace morvalen::core {

using HotkeyList = ListKind<RecordKind<HotkeyBinding>>;

std::string hotkeys_to_json_text(const std::vector<HotkeyBinding>& hotkeys) {
  std::string out;
  json::JsonWriter w(out);
  HotkeyList::write(w, hotkeys);
  return out;
}

nlohmann::json hotkeys_to_json_value(const std::vector<HotkeyBinding>& hotkeys) {
  return HotkeyList::to_value(hotkeys);
}

Result<std::vector<HotkeyBinding>, std::string> hotkeys_from_json(const nlohmann::json& value) {
  return read_json_value<HotkeyList>(value);
}

Result<std::vector<HotkeyBinding>, std::string> hotkeys_from_json_text(std::string_view text) {
  return read_json_text<HotkeyList>(text);
}

}  // namespace morvalen::core
