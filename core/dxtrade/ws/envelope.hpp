#pragma once
// WsEnvelope: one JSON message of the DXtrade stream (type keyword, account id, body), read
// from one part of a stream frame.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/rt/result.hpp"

namespace morvalen::dxtrade {

struct WsEnvelope {
  std::string type;
  nlohmann::json accountId;  // null when absent
  nlohmann::json body;       // null when absent
  friend bool operator==(const WsEnvelope&, const WsEnvelope&) = default;
};

// Reads one complete JSON text, blanks around it allowed: an object with the string "type"
// and any "accountId" and "body" (other keys ignored, a repeated one an error), or an array
// [type, accountId?, body?]. The error is the JSON reader's text.
Result<WsEnvelope, std::string> read_ws_envelope(std::string_view text);

// An envelope whose body is left as text, for readers that can skip building it. Views into
// the text read.
struct RawWsEnvelope {
  std::string type;
  nlohmann::json accountId;    // null when absent
  std::string_view body_text;  // the body's JSON text, checked; empty when absent
  std::string_view part;       // the whole text read
};

// read_ws_envelope without building the body: the same texts read, the same errors.
Result<RawWsEnvelope, std::string> read_raw_ws_envelope(std::string_view text);

// The envelope read_ws_envelope gives for the same text.
WsEnvelope with_parsed_body(RawWsEnvelope raw);

}  // namespace morvalen::dxtrade
