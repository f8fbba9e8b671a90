/*
 * Defines the short-locate records and describes them to the generic record code. The structs hold
 * plain data; the RecordInfo specializations pair members with a JSON key, a debug name and a kind
 * that knows how to write the value. The status has its own kind, which calls the two status text
 * functions, and the request's table nests the quote's through RecordKind.
 */
#pragma once
// Short-locate requests of the user: the request, its offer and its state, as the trading
// state keeps them and the "short-locate-update" event carries them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/records/record.hpp"

namespace morvalen::core {

// Pending comes first, so a zero value means pending. A new enumerator needs a case in both text
// functions, or it would be reported as pending.
enum class ShortLocateStatus : uint8_t { Pending, Quoted, Accepted, Declined, Expired, Failed };

// "PENDING", "QUOTED", ...; and the variant name for debug text ("Pending", ...).
std::string_view short_locate_status_text(ShortLocateStatus status);
std::string_view short_locate_status_name(ShortLocateStatus status);

struct ShortLocateQuote {
  int64_t available_quantity = 0;
  double rate_per_share = 0;
  double total_cost = 0;
  std::string expires_at;

  // Compares the doubles exactly, so a quote whose rate is NaN is not equal even to itself.
  bool operator==(const ShortLocateQuote&) const = default;
};

struct ShortLocateRequest {
  std::string id;
  std::string symbol;
  int64_t requested_quantity = 0;
  std::string destination;
  ShortLocateStatus status = ShortLocateStatus::Pending;
  // Empty until a quote is set. Nothing in the struct ties it to the status, so test it before use
  // even when the status is Quoted.
  std::optional<ShortLocateQuote> quote;
  std::string created_at;

  bool operator==(const ShortLocateRequest&) const = default;
};

void serialize_short_locate_request(const ShortLocateRequest& request, std::string& out);
std::string serialize_short_locate_request(const ShortLocateRequest& request);
nlohmann::json serialize_short_locate_request_value(const ShortLocateRequest& request);
std::string debug_text(const ShortLocateRequest& request);
std::string debug_text(const ShortLocateQuote& quote);

// Written as its upper-case text.
struct ShortLocateStatusKind {
  using type = ShortLocateStatus;
  static void write(json::JsonWriter& w, const type& v) { w.string(short_locate_status_text(v)); }
  static nlohmann::json to_value(const type& v) { return std::string(short_locate_status_text(v)); }
  // Appends the bare variant name, so a quoted request shows Quoted here but "QUOTED" in JSON.
  static void debug(std::string& out, const type& v) { out += short_locate_status_name(v); }
};

// Both specializations must be declared before any code instantiates RecordInfo for their types,
// so they stay in this header beside the structs.
template <>
struct RecordInfo<ShortLocateQuote> {
  static constexpr std::string_view name = "ShortLocateQuote";
  // The first name is the JSON key and the second the debug name. A member left out of this tuple
  // still takes part in equality but is missing from the output.
  static constexpr auto fields = std::make_tuple(
      field<IntegerKind, &ShortLocateQuote::available_quantity>("availableQuantity",
                                                                "available_quantity"),
      field<NumberKind, &ShortLocateQuote::rate_per_share>("ratePerShare", "rate_per_share"),
      field<NumberKind, &ShortLocateQuote::total_cost>("totalCost", "total_cost"),
      field<TextKind, &ShortLocateQuote::expires_at>("expiresAt", "expires_at"));
};

template <>
struct RecordInfo<ShortLocateRequest> {
  static constexpr std::string_view name = "ShortLocateRequest";
  static constexpr auto fields = std::make_tuple(
      field<TextKind, &ShortLocateRequest::id>("id", "id"),
      field<TextKind, &ShortLocateRequest::symbol>("symbol", "symbol"),
      field<IntegerKind, &ShortLocateRequest::requested_quantity>("requestedQuantity",
                                                                  "requested_quantity"),
      field<TextKind, &ShortLocateRequest::destination>("destination", "destination"),
      field<ShortLocateStatusKind, &ShortLocateRequest::status>("status", "status"),
      field<OptionalKind<RecordKind<ShortLocateQuote>>, &ShortLocateRequest::quote>("quote",
                                                                                    "quote"),
      field<TextKind, &ShortLocateRequest::created_at>("createdAt", "created_at"));
};

}  // namespace morvalen::core
