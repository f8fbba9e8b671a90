#pragma once
// A page's message to the desktop front read field by field, without throwing: a command call
// or a window operation, or the reason it is refused. Any JSON can arrive here.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/rt/result.hpp"

namespace morvalen::shell {

// The text of `key` in `message`; none when `message` is no object, or the field is missing
// or holds anything but a text.
std::optional<std::string> text_field(const nlohmann::json& message, std::string_view key);

// The value of `key`; none when missing or null, or when `message` is no object.
std::optional<nlohmann::json> value_field(const nlohmann::json& message, std::string_view key);

struct BridgeInvoke {
  std::string command;
  nlohmann::json args;  // an empty object when the message carries none
};

struct BridgeWindowOp {
  std::string op;
  nlohmann::json args;  // null when the message carries none
};

using BridgeRequest = std::variant<BridgeInvoke, BridgeWindowOp>;

// `{"kind":"invoke","cmd":...,"args":...}` or `{"kind":"window","op":...,"args":...}`. The
// errors: "the message names no kind", "unknown message kind", "the call names no command",
// "the window operation is not named".
Result<BridgeRequest, std::string> read_bridge_message(const nlohmann::json& message);

// A number of the page as whole pixels: none unless finite and within the range of int.
std::optional<int> to_pixels(double value);

}  // namespace morvalen::shell
