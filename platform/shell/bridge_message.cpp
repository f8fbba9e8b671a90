#include "platform/shell/bridge_message.hpp"

#include <cmath>
#include <limits>

namespace morvalen::shell {

namespace {

const nlohmann::json* find(const nlohmann::json& message, std::string_view key) {
  if (!message.is_object())
    return nullptr;
  auto it = message.find(key);
  return it == message.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> text_field(const nlohmann::json& message, std::string_view key) {
  const nlohmann::json* v = find(message, key);
  if (!v || !v->is_string())
    return std::nullopt;
  return v->get_ref<const std::string&>();
}

std::optional<nlohmann::json> value_field(const nlohmann::json& message, std::string_view key) {
  const nlohmann::json* v = find(message, key);
  if (!v || v->is_null())
    return std::nullopt;
  return *v;
}

Result<BridgeRequest, std::string> read_bridge_message(const nlohmann::json& message) {
  auto kind = text_field(message, "kind");
  if (!kind)
    return err("the message names no kind");
  if (*kind == "invoke") {
    auto cmd = text_field(message, "cmd");
    if (!cmd)
      return err("the call names no command");
    return BridgeRequest(BridgeInvoke{
        std::move(*cmd), value_field(message, "args").value_or(nlohmann::json::object())});
  }
  if (*kind == "window") {
    auto op = text_field(message, "op");
    if (!op)
      return err("the window operation is not named");
    return BridgeRequest(
        BridgeWindowOp{std::move(*op), value_field(message, "args").value_or(nlohmann::json())});
  }
  return err("unknown message kind");
}

std::optional<int> to_pixels(double value) {
  if (!std::isfinite(value) || value < static_cast<double>(std::numeric_limits<int>::min()) ||
      value > static_cast<double>(std::numeric_limits<int>::max()))
    return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace morvalen::shell
