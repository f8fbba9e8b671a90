/*
 * Walks the named texts in the order given and stops at the first that is present but badly
 * encoded.
 */
#include "app/settings/text_checks.hpp"

#include "platform/rt/utf8.hpp"

namespace morvalen::app::settings {

Result<void> check_utf8(std::initializer_list<NamedText> texts) {
  for (const auto& [name, text] : texts) {
    if (text && !rt::is_valid_utf8(*text))
      return err("Invalid setting: `" + std::string(name) + "` is not valid UTF-8");
  }
  return {};
}

}  // namespace morvalen::app::settings
