#pragma once
// The JSON form of hotkey bindings between the back end and the page: an object with `key`,
// `action`, `quantity` and `price_offset` (absent as null), always all four, in that order.
// The record engine's RecordInfo lets payloads nest bindings as RecordKind<HotkeyBinding>.

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/records/record.hpp"
#include "core/settings/sections.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::core {

template <>
struct RecordInfo<HotkeyBinding> {
  static constexpr std::string_view name = "HotkeyBinding";
  static constexpr auto fields = std::make_tuple(
      field<TextKind, &HotkeyBinding::key>("key", "key", Missing::Required, Missing::Required),
      field<TextKind, &HotkeyBinding::action>("action", "action", Missing::Required,
                                              Missing::Required),
      field<OptNumber, &HotkeyBinding::quantity>("quantity", "quantity"),
      field<OptNumber, &HotkeyBinding::price_offset>("price_offset", "price_offset"));
};

// The list as a JSON array text, e.g. for the page.
std::string hotkeys_to_json_text(const std::vector<HotkeyBinding>& hotkeys);
nlohmann::json hotkeys_to_json_value(const std::vector<HotkeyBinding>& hotkeys);

// A list from the page: `key` and `action` required strings, the two numbers optional (null or
// missing = absent), other members skipped. The first fault fails the whole list.
Result<std::vector<HotkeyBinding>, std::string> hotkeys_from_json(const nlohmann::json& value);
Result<std::vector<HotkeyBinding>, std::string> hotkeys_from_json_text(std::string_view text);

}  // namespace morvalen::core
