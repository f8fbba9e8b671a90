/*
 * Turns loosely typed JSON values into optional doubles and texts, and integer milliseconds into a
 * UTC text. The NaN-tolerant number reader takes numbers directly and passes strings to the text
 * parser, which checks the whole literal by hand before converting it. The lenient readers have no
 * failure result: a value they can't use becomes none or its JSON text. The functions share no
 * state.
 */
#include "core/records/field_readers.hpp"

#include <cmath>

#include "platform/json/json_writer.hpp"
#include "platform/json/text_parser.hpp"
#include "platform/rt/ascii.hpp"
#include "platform/rt/utc_time.hpp"

namespace morvalen::core {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

using rt::iequals;

}  // namespace

Result<std::optional<double>, std::string> parse_nan_tolerant_text(std::string_view text) {
  // Only these two spellings mean no value. Others such as NAN or +nan go on to the sign and word
  // checks and give a present NaN.
  if (text == "NaN" || text == "nan")
    return std::optional<double>();
  // Also guards the read of the first character below.
  if (text.empty())
    return err("cannot parse float from empty string");
  std::string_view body = text;
  bool negative = false;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    // A lone sign leaves an empty body, which then fails for want of digits.
    body.remove_prefix(1);
  }
  if (iequals(body, "inf") || iequals(body, "infinity")) {
    return std::optional<double>(negative ? -HUGE_VAL : HUGE_VAL);
  }
  if (iequals(body, "nan")) {
    return std::optional<double>(negative ? -std::nan("") : std::nan(""));
  }
  // digits [ '.' digits ] with at least one digit, then an optional exponent.
  size_t i = 0;
  // Counts digits on both sides of the point together, so "5." and ".5" pass while "." fails.
  size_t digits = 0;
  while (i < body.size() && is_digit(body[i]))
    ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i]))
      ++i, ++digits;
  }
  if (digits == 0)
    return err("invalid float literal");
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-'))
      ++i;
    size_t exp_digits = 0;
    while (i < body.size() && is_digit(body[i]))
      ++i, ++exp_digits;
    // Refuses an exponent without digits, such as "1e" or "1e+".
    if (exp_digits == 0)
      return err("invalid float literal");
  }
  // Whatever the grammar did not consume is refused, as in "1.5x" or "2 " with a trailing space.
  if (i != body.size())
    return err("invalid float literal");
  // The body has no sign by now, so the sign is put back afterwards; "-0" thus gives negative
  // zero.
  double v = json::decimal_literal_to_double(body);
  return std::optional<double>(negative ? -v : v);
}

Result<std::optional<double>, std::string> parse_nan_tolerant_number(const nlohmann::json& v) {
  if (v.is_null())
    return std::optional<double>();
  if (v.is_number())
    return std::optional<double>(v.get<double>());
  if (v.is_string())
    return parse_nan_tolerant_text(v.get_ref<const std::string&>());
  return err("invalid type: " + json::describe_value(v) +
             ", expected a float or the string \"NaN\"");
}

std::optional<std::string> parse_lenient_text(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
      return std::nullopt;
    case T::string:
      return v.get<std::string>();
    case T::number_integer:
      return std::to_string(v.get<int64_t>());
    case T::number_unsigned:
      return std::to_string(v.get<uint64_t>());
    case T::number_float: {
      double d = v.get<double>();
      // JSON has no form for infinity or NaN, so the result is the four-letter text, not none as
      // for a real null.
      if (!std::isfinite(d))
        return std::string("null");
      return json::format_shortest_double(d);
    }
    case T::boolean:
      return std::string(v.get<bool>() ? "true" : "false");
    default: {
      std::string out;
      json::append_json_value(out, v);
      return out;
    }
  }
}

Result<std::optional<std::string>, std::string> parse_lenient_text_json(std::string_view text) {
  auto v = json::parse_json_text(text);
  if (!v)
    return err(std::move(v).error());
  return parse_lenient_text(*v);
}

std::optional<double> parse_lenient_number(const nlohmann::json& v) {
  if (v.is_number())
    return v.get<double>();
  return std::nullopt;
}

std::string format_utc_timestamp(int64_t millis) {
  // The remainder takes the sign of the dividend: -1500 leaves -500 and gives the empty text,
  // -2000 leaves 0 and goes on as second -2.
  if (millis % 1000 < 0)
    return {};
  // Division drops the milliseconds of a positive instant, so 1999 becomes second 1.
  const auto t = rt::utc_datetime_from_epoch(millis / 1000, 0);
  return t ? rt::utc_datetime_text(*t) : std::string();
}

}  // namespace morvalen::core
