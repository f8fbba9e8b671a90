// Broker records read from JSON text and from parsed values. What reads from text reads the
// same from its parsed value, and what is written reads back as the record less what the
// writer leaves out (the server's instrument data, the integer times, non-finite figures).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/records/account_metrics.hpp"
#include "core/records/instrument.hpp"
#include "core/records/order.hpp"
#include "core/records/position.hpp"
#include "platform/json/text_parser.hpp"

namespace {

using namespace morvalen::core;
using namespace morvalen::json;

// Aborting is what makes the fuzzer report the input as a failure and keep it; a plain return
// would count as a pass.
[[noreturn]] void fault(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "%s\n%s\n", what, detail.c_str());
  std::abort();
}

// Mirrors the writer, which puts null for infinity and NaN, and null reads back as none.
void finite_only(std::optional<double>& v) {
  if (v && !std::isfinite(*v))
    v.reset();
}

// The order as its written form gives it back.
Order as_written(Order o) {
  // These four members are marked in the order's field table as not written, so a round trip can't
  // bring them back. A field newly marked that way has to be reset here too.
  o.instruments.reset();
  o.created_time.reset();
  o.modified_time.reset();
  o.last_fill_time.reset();
  for (auto* v :
       {&o.quantity, &o.limit_price, &o.average_price, &o.filled_quantity, &o.remaining_quantity})
    finite_only(*v);
  // Legs carry their own figures, so the same reduction is applied inside each leg; an absent list
  // stays absent.
  if (o.legs) {
    for (OrderLeg& leg : *o.legs) {
      for (auto* v : {&leg.price, &leg.leg_ratio, &leg.quantity, &leg.filled_quantity,
                      &leg.remaining_quantity, &leg.average_price})
        finite_only(*v);
    }
  }
  return o;
}

// Checks one text along three paths: text against parsed value, written text against the reduced
// record, and written value against the same. Malformed input is expected and ends the check
// quietly, but a refusal must explain itself.
void check_order(std::string_view text, const std::optional<nlohmann::json>& value) {
  auto read = deserialize_order_text(text);
  if (!read) {
    if (read.error().empty())
      fault("an order refusal without a text");
    return;
  }
  (void)debug_text(read.value());
  // Text reading is the stricter: what it accepts, the parsed value gives alike.
  if (!value)
    fault("an order read from text that does not parse", std::string(text));
  // Both readers must accept and agree in every member, including those that are not written; the
  // comparison is made before anything is reduced.
  auto from_value = deserialize_order(*value);
  if (!from_value || !(from_value.value() == read.value()))
    fault("an order reads differently from its parsed value", std::string(text));

  // The expectation is reduced but the original is what gets written, so the writer itself has to
  // leave out the unwritten members.
  const Order expected = as_written(read.value());
  const std::string written = serialize_order(read.value());
  auto again = deserialize_order_text(written);
  if (!again || !(again.value() == expected))
    fault("a written order reads back changed", written);
  // The value writer is a separate way out from the text writer and must lead to the same record.
  auto from_written_value = deserialize_order(serialize_order_value(read.value()));
  if (!from_written_value || !(from_written_value.value() == expected))
    fault("an order's written value reads back changed", written);
}

// Compares the two written texts, not the two records, because a figure written as null comes back
// as none and the records could then differ.
void check_leg(std::string_view text) {
  auto read = deserialize_order_leg_text(text);
  if (!read)
    return;
  (void)debug_text(read.value());
  std::string written;
  serialize_order_leg(read.value(), written);
  auto again = deserialize_order_leg_text(written);
  if (!again)
    fault("a written leg does not read back", written);
  std::string rewritten;
  serialize_order_leg(again.value(), rewritten);
  if (rewritten != written)
    fault("a written leg reads back changed", written);
}

// Checks that writing is stable: write, parse, read, write again, and the texts must match.
// Working on texts lets one check serve several record types without a reduced copy for each. Read
// has to return a Result with a string error, since that error goes into the report.
template <class T, class Write, class Read>
void written_reads_back(const T& record, Write write, Read read) {
  const std::string written = write(record);
  auto parsed = parse_json_text(written);
  if (!parsed)
    fault("a written record is not JSON", written);
  auto again = read(parsed.value());
  if (!again)
    fault("a written record does not read back", written + "\n" + again.error());
  if (write(again.value()) != written)
    fault("a written record reads back changed", written);
}

// Offers the same value to each reader in turn. A refusal is no fault here, since one input can
// rarely suit them all; the checks apply to what is accepted.
void check_values(const nlohmann::json& value) {
  // Orders from a list are only written, to exercise the writer; their round trip is checked in
  // check_order.
  if (auto list = deserialize_orders(value)) {
    for (const Order& o : list.value())
      (void)serialize_order(o);
  }
  if (auto positions = deserialize_positions(value)) {
    for (const Position& p : positions.value()) {
      (void)debug_text(p);
      written_reads_back(
          p, [](const Position& x) { return serialize_position(x); },
          [](const nlohmann::json& v) { return deserialize_position(v); });
    }
  }
  if (auto instruments = deserialize_instruments(value)) {
    for (const Instrument& i : instruments.value()) {
      (void)debug_text(i);
      written_reads_back(
          i, [](const Instrument& x) { return serialize_instrument(x); },
          [](const nlohmann::json& v) { return deserialize_instrument(v); });
    }
  }
  // Needs both tests: the read can succeed and still hold none, which is what a null value gives.
  if (auto metrics = deserialize_account_metrics(value); metrics && metrics.value()) {
    (void)debug_text(*metrics.value());
    written_reads_back(
        *metrics.value(), [](const AccountMetrics& x) { return serialize_account_metrics(x); },
        [](const nlohmann::json& v) -> morvalen::Result<AccountMetrics, std::string> {
          // Fits the optional-returning reader to the plain record that written_reads_back
          // expects. A none here would mean a written record came back as null, so it is turned
          // into an error.
          auto m = deserialize_account_metrics(v);
          if (!m)
            return morvalen::err(m.error());
          if (!m.value())
            return morvalen::err(std::string("null"));
          return *m.value();
        });
  }
  if (auto key = deserialize_position_key(value); key && key.value())
    (void)debug_text(*key.value());
  (void)deserialize_order_leg(value);
}

}  // namespace

// Entry point called by libFuzzer with arbitrary bytes. The view isn't null-terminated and is
// valid only during the call, so its length has to travel with it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<nlohmann::json> value;
  // Stays empty when the text is not JSON; the text readers still run, as they must refuse such
  // input by themselves.
  if (auto parsed = parse_json_text(text))
    value = std::move(parsed).value();
  check_order(text, value);
  check_leg(text);
  if (auto instrument = deserialize_instrument_text(text)) {
    written_reads_back(
        instrument.value(), [](const Instrument& x) { return serialize_instrument(x); },
        [](const nlohmann::json& v) { return deserialize_instrument(v); });
    // Only acceptance by the value reader is compared here, not equality of the two instruments.
    if (!value || !deserialize_instrument(*value))
      fault("an instrument read from text that its parsed value refuses", std::string(text));
  }
  if (value)
    check_values(*value);
  return 0;
}
