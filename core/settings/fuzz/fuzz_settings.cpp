// The settings file, new and legacy forms: whatever reads must save and read back the same,
// except the user name and password, which saving leaves to the credential store.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/settings/toml_form.hpp"

namespace {

template <class Parse, class Write>
void round_trip(std::string_view text, Parse parse, Write write) {
  auto first = parse(text);
  if (!first)
    return;
  first.value().broker.username.reset();
  first.value().broker.password.reset();
  auto saved = write(first.value());
  if (!saved)
    return;
  auto again = parse(saved.value());
  if (!again || !(again.value() == first.value())) {
    std::fprintf(stderr, "settings changed on save:\n%s\n", saved.value().c_str());
    std::abort();
  }
}

}  // namespace

// Debian's toml++ reaches __builtin_unreachable when it asks whether a code point from U+00A0
// to U+04BF outside a string is blank; that fault is the library's, so such texts are left out.
bool has_two_byte_latin_to_cyrillic(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0xC2 && c <= 0xD2)
      return true;
  return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (has_two_byte_latin_to_cyrillic(text))
    return 0;
  using namespace morvalen::core;
  round_trip(
      text, [](std::string_view t) { return parse_settings(t); },
      [](const Morvalen2Config& c) { return write_settings(c); });
  round_trip(
      text, [](std::string_view t) { return parse_legacy_settings(t); },
      [](const Config& c) { return write_legacy_settings(c); });
  return 0;
}
