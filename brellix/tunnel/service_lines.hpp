#pragma once
// The request lines the depth service and its tunnel read, the check of their reply lines, and
// the masking of the API key in log texts. Pure functions.

#include <cstdint>
#include <string>
#include <string_view>

namespace brellix {

// Each line is compact JSON with its keys in the order shown, strings JSON-escaped, and ends
// with a newline.
std::string auth_line(std::string_view api_key);     // {"action":"auth","api_key":"..."}
std::string service_line(std::string_view service);  // {"service":"..."}
std::string subscribe_line(std::string_view symbol, bool is_l1);  // "subscribe" / "subscribe_l1"
std::string luld_subscribe_line(std::string_view symbol);
std::string set_depth_line(std::string_view symbol, std::int32_t depth);  // symbol before depth

// A reply accepts when it holds `"word"` (the word in double quotes) and is not a JSON object
// that refuses: one whose "ok" or "connected" member is false, or that has an "error" member.
bool reply_accepts(std::string_view reply, std::string_view word);

// `text` with every occurrence of a non-empty `secret` replaced by "***".
std::string mask_secret(std::string_view text, std::string_view secret);

}  // namespace brellix
