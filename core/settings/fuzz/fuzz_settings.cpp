// The settings file, new and legacy forms: whatever reads must save and read back the same,
// except the user name and password, which saving leaves to the credential store.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/settings/settings_reader.hpp"
#include "core/settings/settings_writer.hpp"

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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace morvalen::core;
  round_trip(
      text, [](std::string_view t) { return parse_settings(t); },
      [](const Morvalen2Config& c) { return write_settings(c); });
  round_trip(
      text, [](std::string_view t) { return parse_legacy_settings(t); },
      [](const Config& c) { return write_legacy_settings(c); });
  return 0;
}
