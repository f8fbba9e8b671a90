#include "platform/shell/emitter.hpp"

namespace morvalen::shell {

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) {
    return false;
  }
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) {
      return false;
    }
  }
  return true;
}

namespace {
std::string invalid_name_error(std::string_view event) {
  return "invalid event name: \"" + std::string(event) +
         "\" (only alphanumeric characters, '-', '/', ':' and '_' are allowed)";
}
}  // namespace

Result<void, std::string> Emitter::emit_to(std::string_view label, std::string_view event,
                                           std::string_view json) {
  if (!is_valid_event_name(event)) {
    return err(invalid_name_error(event));
  }
  return deliver_to(label, event, json);
}

Result<void, std::string> Emitter::emit_all(std::string_view event, std::string_view json) {
  if (!is_valid_event_name(event)) {
    return err(invalid_name_error(event));
  }
  return deliver_all(event, json);
}

}  // namespace morvalen::shell
