/*
 * Turns the JSON arguments of one command call into typed C++ values, or into the error text that
 * the page is shown. A reader first looks its key up, then checks the JSON type, and converts only
 * after both succeed, so the library's own conversion exceptions aren't relied on. The lookup and
 * the wording of failures are shared, which keeps the messages alike across types. The payload is
 * borrowed rather than copied, so it has to outlive the reader object and any pointer obtained
 * from it.
 */
#include "app/dispatch/args.hpp"

#include <cmath>
#include <limits>

#include "platform/json/text_parser.hpp"

namespace morvalen::app::dispatch {

namespace {

// For a value of the wrong JSON type, such as a string where a number is expected.
std::string invalid_type(const nlohmann::json& v, std::string_view expected) {
  return "invalid type: " + json::describe_value(v) + ", expected " + std::string(expected);
}

// For a value of the right kind that the target type can't hold, such as -5 for a u64.
std::string invalid_value(const nlohmann::json& v, std::string_view expected) {
  return "invalid value: " + json::describe_value(v) + ", expected " + std::string(expected);
}

}  // namespace

// A bytes payload leaves `object_` null, and the lookups turn that into their own error. The
// command name is copied, while the JSON is only pointed to.
Args::Args(std::string_view command, const shell::CommandPayload& payload) : command_(command) {
  if (const auto* j = std::get_if<nlohmann::json>(&payload))
    object_ = j;
}

std::string Args::invalid(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ +
         "`: " + std::string(reason);
}

// JSON that isn't an object, such as an array, is reported like a missing key. A key holding null
// counts as present here, so it is the typed readers that reject it, as a wrong type. The bytes
// payload error is returned bare, without the `invalid args` prefix.
Result<const nlohmann::json*> Args::present(std::string_view key) const {
  if (!object_)
    return err("command " + command_ + " expected a value for key " + std::string(key) +
               " but the IPC call used a bytes payload");
  if (object_->is_object()) {
    auto it = object_->find(key);
    if (it != object_->end())
      return &*it;
  }
  return err(invalid(key, "command " + command_ + " missing required key " + std::string(key)));
}

Result<const nlohmann::json*> Args::value(std::string_view key) const {
  return present(key);
}

Result<std::string> Args::text(std::string_view key) const {
  auto v = present(key);
  if (!v)
    return err(v.error());
  if (!(*v)->is_string())
    return err(invalid(key, invalid_type(**v, "a string")));
  return (*v)->get<std::string>();
}

Result<double> Args::number(std::string_view key) const {
  auto v = present(key);
  if (!v)
    return err(v.error());
  if (!(*v)->is_number())
    return err(invalid(key, invalid_type(**v, "f64")));
  // Integers pass the check too, so 100 in the JSON becomes 100.0.
  return (*v)->get<double>();
}

Result<std::optional<double>> Args::optional_number(std::string_view key) const {
  // With no object the lookup is bound to fail, so its error can be taken without a check. A bytes
  // payload is therefore an error even for an optional argument, while JSON that isn't an object
  // gives none.
  if (!object_)
    return err(present(key).error());
  if (!object_->is_object())
    return std::optional<double>{};
  auto it = object_->find(key);
  if (it == object_->end() || it->is_null())
    return std::optional<double>{};
  if (!it->is_number())
    return err(invalid(key, invalid_type(*it, "f64")));
  return std::optional<double>(it->get<double>());
}

Result<bool> Args::boolean(std::string_view key) const {
  auto v = present(key);
  if (!v)
    return err(v.error());
  if (!(*v)->is_boolean())
    return err(invalid(key, invalid_type(**v, "a boolean")));
  return (*v)->get<bool>();
}

Result<std::uint64_t> Args::unsigned_integer(std::string_view key) const {
  auto v = present(key);
  if (!v)
    return err(v.error());
  const auto& j = **v;
  // The JSON library also answers true to is_number_integer for unsigned values, so this test has
  // to come first. What reaches the next test is an integer stored as signed: a parsed -5 is an
  // invalid value, while 5.0 is a float and ends as an invalid type.
  if (j.is_number_unsigned())
    return j.get<std::uint64_t>();
  if (j.is_number_integer())
    return err(invalid(key, invalid_value(j, "u64")));
  return err(invalid(key, invalid_type(j, "u64")));
}

Result<std::int64_t> Args::signed_integer(std::string_view key) const {
  auto v = present(key);
  if (!v)
    return err(v.error());
  const auto& j = **v;
  if (j.is_number_unsigned()) {
    auto u = j.get<std::uint64_t>();
    // Checked before the cast, which would otherwise turn 9223372036854775808 into a negative
    // number. 9223372036854775807 still passes.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return err(invalid(key, invalid_value(j, "i64")));
    return static_cast<std::int64_t>(u);
  }
  if (j.is_number_integer())
    return j.get<std::int64_t>();
  return err(invalid(key, invalid_type(j, "i64")));
}

Result<std::vector<std::string>> Args::text_list(std::string_view key) const {
  auto v = present(key);
  if (!v)
    return err(v.error());
  const auto& j = **v;
  if (!j.is_array())
    return err(invalid(key, invalid_type(j, "a sequence")));
  std::vector<std::string> out;
  out.reserve(j.size());
  // One element that isn't a string fails the whole list, and the error describes that element
  // under the list's key. An empty array gives an empty list.
  for (const auto& e : j) {
    if (!e.is_string())
      return err(invalid(key, invalid_type(e, "a string")));
    out.push_back(e.get<std::string>());
  }
  return out;
}

Result<settings::L2SettingsArgs> read_l2_settings_args(const Args& a) {
  settings::L2SettingsArgs out;
  // Each row ties a page key to the field it fills. The pointers refer to the local `out`, so the
  // table is of use only within this call.
  struct Text {
    const char* key;
    std::string* into;
  } texts[] = {{"remote", &out.remote},
               {"apiKey", &out.api_key},
               {"protocol", &out.protocol},
               {"quicUrl", &out.quic_url},
               {"tunnelQuicUrl", &out.tunnel_quic_url},
               {"tunnelIbkrHost", &out.tunnel_ibkr_host}};
  // The rows are read in order and the first failure ends the reading, so the page hears of one
  // bad argument at a time. The fields filled by then are dropped with `out`.
  for (const auto& t : texts) {
    auto v = a.text(t.key);
    if (!v)
      return err(std::move(v).error());
    *t.into = std::move(*v);
  }
  auto broker_tunnel = a.boolean("brokerTunnel");
  if (!broker_tunnel)
    return err(std::move(broker_tunnel).error());
  auto luld = a.boolean("luldEnabled");
  if (!luld)
    return err(std::move(luld).error());
  auto source = a.text("marketDataSource");
  if (!source)
    return err(std::move(source).error());
  out.broker_tunnel = *broker_tunnel;
  out.luld_enabled = *luld;
  out.market_data_source = std::move(*source);
  return out;
}

}  // namespace morvalen::app::dispatch
