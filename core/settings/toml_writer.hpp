#pragma once
// A small TOML writer whose key order and layout are ours: the caller writes keys and table
// headers in the order they must appear. Values are always written in a form TOML reads back
// exactly (strings escaped, floats in their shortest round-trip form).

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rt/result.hpp"

namespace morvalen::core {

class TomlWriter {
 public:
  // "[name]" / "[[name]]", preceded by a blank line unless at the start.
  void table(std::string_view name);
  void array_table(std::string_view name);

  void string(std::string_view key, std::string_view value);
  void boolean(std::string_view key, bool value);
  void integer(std::string_view key, std::int64_t value);
  // Fails with "out-of-range value for u64 type" above the largest signed 64-bit value.
  Result<void, std::string> unsigned_integer(std::string_view key, std::uint64_t value);
  void floating(std::string_view key, double value);
  // A value written as given, e.g. "[]".
  void raw(std::string_view key, std::string_view value);

  // The text, or the first failure (e.g. a string that is not UTF-8).
  Result<std::string, std::string> finish() &&;

 private:
  void key(std::string_view key);
  std::string out_;
  std::string error_;
};

// TOML's quoted form of a string: a basic string with escapes.
std::string toml_quote(std::string_view value);
// TOML's form of a float: shortest round trip, ".0" when integral, inf/nan as TOML spells them.
std::string toml_float(double value);

}  // namespace morvalen::core
