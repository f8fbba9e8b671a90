#include <gtest/gtest.h>

#include <limits>

#include "core/settings/toml_writer.hpp"

namespace morvalen::core {
namespace {

TEST(TomlWriterForms, FloatsAndStrings) {
  struct Case {
    double value;
    const char* text;
  };
  const Case floats[] = {{0.0, "0.0"},
                         {-0.0, "-0.0"},
                         {1.0, "1.0"},
                         {100.0, "100.0"},
                         {0.05, "0.05"},
                         {1e20, "1e+20"},
                         {1e-7, "1e-07"},
                         {-2.5, "-2.5"},
                         {std::numeric_limits<double>::infinity(), "inf"},
                         {-std::numeric_limits<double>::infinity(), "-inf"}};
  for (const auto& f : floats) {
    EXPECT_EQ(toml_float(f.value), f.text);
  }
  EXPECT_EQ(toml_float(std::numeric_limits<double>::quiet_NaN()), "nan");
  EXPECT_EQ(toml_quote("a\"b\\c\n\t\x01\x7F\xC3\xA9"),
            "\"a\\\"b\\\\c\\n\\t\\u0001\\u007F\xC3\xA9\"");
}

}  // namespace
}  // namespace morvalen::core
