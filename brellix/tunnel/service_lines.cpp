/*
 * Builds the newline-terminated JSON requests, judges replies and masks secrets in text. The
 * builders append through a JsonWriter to a local string, and the newline goes on after the object
 * is closed. Reply checking works on the raw text first and on parsed JSON second, so a reply that
 * is not JSON can still be accepted.
 */
#include "brellix/tunnel/service_lines.hpp"

#include <nlohmann/json.hpp>

#include "platform/json/json_writer.hpp"

namespace brellix {

using morvalen::json::JsonWriter;

namespace {

std::string two_strings(std::string_view k1, std::string_view v1, std::string_view k2,
                        std::string_view v2) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key(k1);
  w.string(v1);
  w.key(k2);
  w.string(v2);
  w.end_object();
  out += '\n';
  return out;
}

}  // namespace

std::string auth_line(std::string_view api_key) {
  return two_strings("action", "auth", "api_key", api_key);
}

std::string service_line(std::string_view service) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("service");
  w.string(service);
  w.end_object();
  out += '\n';
  return out;
}

std::string subscribe_line(std::string_view symbol, bool is_l1) {
  return two_strings("action", is_l1 ? "subscribe_l1" : "subscribe", "symbol", symbol);
}

std::string luld_subscribe_line(std::string_view symbol) {
  return two_strings("action", "subscribe_luld", "symbol", symbol);
}

std::string set_depth_line(std::string_view symbol, std::int32_t depth) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("action");
  w.string("set_depth");
  w.key("symbol");
  w.string(symbol);
  w.key("depth");
  w.integer(depth);
  w.end_object();
  out += '\n';
  return out;
}

bool reply_accepts(std::string_view reply, std::string_view word) {
  std::string quoted = "\"" + std::string(word) + "\"";
  if (reply.find(quoted) == std::string_view::npos)
    return false;
  // The marker alone would let an explicit refusal count as success.
  auto v = nlohmann::json::parse(reply, nullptr, false);
  // Parsing without exceptions yields a discarded value for bad JSON. Such text, or an array, has
  // no members that could refuse, so the quoted word alone decides.
  if (v.is_discarded() || !v.is_object())
    return true;
  for (const char* key : {"ok", "connected"}) {
    auto it = v.find(key);
    // Only a boolean false refuses here; "ok":"no" or "ok":0 does not.
    if (it != v.end() && it->is_boolean() && !it->get<bool>())
      return false;
  }
  // The member's presence is enough, even when its value is null.
  return !v.contains("error");
}

std::string mask_secret(std::string_view text, std::string_view secret) {
  std::string out(text);
  if (secret.empty())
    return out;
  // The search resumes after the three stars just written, so a secret of "*" cannot match its own
  // mask forever. With "k1", "k1k1" becomes "***k1" and then "******".
  for (std::size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + 3))
    out.replace(at, secret.size(), "***");
  return out;
}

}  // namespace brellix
