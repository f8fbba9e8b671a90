#include "core/settings/settings_reader.hpp"

#include <toml++/toml.h>
#include <functional>
#include <limits>
#include <vector>

#include "core/settings/detail/toml_screen.hpp"

namespace morvalen::core {
namespace {

using Error = std::string;

std::string kind_name(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string:
      return "string";
    case toml::node_type::integer:
      return "integer";
    case toml::node_type::floating_point:
      return "float";
    case toml::node_type::boolean:
      return "boolean";
    case toml::node_type::date:
      return "date";
    case toml::node_type::time:
      return "time";
    case toml::node_type::date_time:
      return "date-time";
    case toml::node_type::array:
      return "array";
    case toml::node_type::table:
      return "table";
    default:
      return "none";
  }
}

// Where a value stands, for error texts.
struct Site {
  std::string_view key;
  std::string_view owner;  // "struct L2Config"
  std::string suffix() const {
    return " for key `" + std::string(key) + "` in " + std::string(owner);
  }
};

Error type_error(const toml::node& n, std::string_view expected, const Site& at) {
  return "invalid type: " + kind_name(n) + ", expected " + std::string(expected) + at.suffix();
}

Result<std::string, Error> as_text(const toml::node& n, const Site& at) {
  if (auto* s = n.as_string()) {
    return s->get();
  }
  return err(type_error(n, "a string", at));
}

Result<bool, Error> as_flag(const toml::node& n, const Site& at) {
  if (auto* b = n.as_boolean()) {
    return b->get();
  }
  return err(type_error(n, "a boolean", at));
}

Result<std::uint64_t, Error> as_unsigned(const toml::node& n, const Site& at) {
  if (auto* i = n.as_integer()) {
    if (i->get() < 0) {
      return err("invalid value: negative integer, expected u64" + at.suffix());
    }
    return static_cast<std::uint64_t>(i->get());
  }
  return err(type_error(n, "u64", at));
}

Result<std::int32_t, Error> as_i32(const toml::node& n, const Site& at) {
  if (auto* i = n.as_integer()) {
    const std::int64_t v = i->get();
    if (v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max()) {
      return err("invalid value: integer out of range, expected i32" + at.suffix());
    }
    return static_cast<std::int32_t>(v);
  }
  return err(type_error(n, "i32", at));
}

Result<double, Error> as_decimal(const toml::node& n, const Site& at) {
  if (auto* f = n.as_floating_point()) {
    return f->get();
  }
  if (auto* i = n.as_integer()) {
    return static_cast<double>(i->get());
  }
  return err(type_error(n, "f64", at));
}

// One declared key of a record and how its value is read into the record.
template <class T>
struct Field {
  std::string_view key;
  bool required;
  std::function<Result<void, Error>(T&, const toml::node&, const Site&)> read;
};

template <class T, class V, class Conv>
Field<T> field(std::string_view key, V T::*member, Conv conv, bool required = false) {
  return {key, required, [member, conv](T& out, const toml::node& n, const Site& at) {
            auto v = conv(n, at);
            if (!v) {
              return Result<void, Error>(err(std::move(v.error())));
            }
            out.*member = std::move(*v);
            return Result<void, Error>();
          }};
}

// Reads a record given as a table (by key) or as an array (by position). Missing keys keep
// the value `out` starts with; undeclared keys and surplus elements are ignored.
template <class T>
Result<T, Error> read_record(const toml::node& n, std::string_view name,
                             const std::vector<Field<T>>& fields, T out = T{}) {
  if (auto* table = n.as_table()) {
    for (const auto& f : fields) {
      const Site at{f.key, name};
      if (const toml::node* v = table->get(f.key)) {
        if (auto ok = f.read(out, *v, at); !ok) {
          return err(std::move(ok.error()));
        }
      } else if (f.required) {
        return err("missing field `" + std::string(f.key) + "` in " + std::string(name));
      }
    }
    return out;
  }
  if (auto* array = n.as_array()) {
    for (std::size_t k = 0; k < fields.size(); ++k) {
      const auto& f = fields[k];
      const Site at{f.key, name};
      if (k < array->size()) {
        if (auto ok = f.read(out, *array->get(k), at); !ok) {
          return err(std::move(ok.error()));
        }
      } else if (f.required) {
        return err("missing field `" + std::string(f.key) + "` in " + std::string(name) +
                   " (positional form with " + std::to_string(array->size()) +
                   (array->size() == 1 ? " element)" : " elements)"));
      }
    }
    return out;
  }
  return err("invalid type: " + kind_name(n) + ", expected " + std::string(name));
}

// Adapts a record reader to a field converter (for a section inside a record).
template <class S>
auto section(std::string_view name, const std::vector<Field<S>>& fields) {
  return [name, &fields](const toml::node& n, const Site& at) -> Result<S, Error> {
    auto r = read_record<S>(n, name, fields);
    if (!r && !n.is_table() && !n.is_array()) {
      return err(type_error(n, name, at));
    }
    return r;
  };
}

template <class V, class Conv>
auto optional_of(Conv conv) {
  return [conv](const toml::node& n, const Site& at) -> Result<std::optional<V>, Error> {
    auto v = conv(n, at);
    if (!v) {
      return err(std::move(v.error()));
    }
    return std::optional<V>(std::move(*v));
  };
}

Result<BrokerType, Error> as_broker_type(const toml::node& n, const Site& at) {
  auto text = as_text(n, at);
  if (!text) {
    return err(std::move(text.error()));
  }
  if (auto type = broker_type_from_name(*text)) {
    return *type;
  }
  // The kind name is no secret; show it so a typo is easy to find.
  return err("unknown variant `" + *text + "`, expected `dxtrade` or `ibkr`" + at.suffix());
}

const auto kOptText = optional_of<std::string>(as_text);
const auto kOptDecimal = optional_of<double>(as_decimal);

const std::vector<Field<BrokerConfig>> kBrokerFields = {
    field("broker_type", &BrokerConfig::broker_type, as_broker_type),
    field("base_url", &BrokerConfig::base_url, as_text, true),
    field("gateway_address", &BrokerConfig::gateway_address, kOptText),
    field("client_id", &BrokerConfig::client_id, optional_of<std::int32_t>(as_i32)),
    field("username", &BrokerConfig::username, kOptText),
    field("password", &BrokerConfig::password, kOptText),
};

const std::vector<Field<AccountConfig>> kAccountFields = {
    field("id", &AccountConfig::id, kOptText),
    field("allow_live", &AccountConfig::allow_live, as_flag),
};

const std::vector<Field<HotkeyBinding>> kHotkeyFields = {
    field("key", &HotkeyBinding::key, as_text, true),
    field("action", &HotkeyBinding::action, as_text, true),
    field("quantity", &HotkeyBinding::quantity, kOptDecimal),
    field("price_offset", &HotkeyBinding::price_offset, kOptDecimal),
};

const std::vector<Field<L2Config>> kL2Fields = {
    field("depth", &L2Config::depth, as_unsigned),
    field("protocol", &L2Config::protocol, as_text),
    field("remote", &L2Config::remote, as_text),
    field("quic_url", &L2Config::quic_url, as_text),
    field("luld_enabled", &L2Config::luld_enabled, as_flag),
    field("tunnel_quic_url", &L2Config::tunnel_quic_url, as_text),
    field("tunnel_ibkr_host", &L2Config::tunnel_ibkr_host, as_text),
    field("broker_tunnel", &L2Config::broker_tunnel, as_flag),
    field("market_data_source", &L2Config::market_data_source, as_text),
};

const std::vector<Field<UiConfig>> kUiFields = {
    field("theme", &UiConfig::theme, kOptText),
    field("splash_timeout_secs", &UiConfig::splash_timeout_secs, as_unsigned),
    field("auto_connect_broker", &UiConfig::auto_connect_broker, as_flag),
    field("auto_reconnect", &UiConfig::auto_reconnect, as_flag),
};

const std::vector<Field<OrderConfig>> kOrderFields = {
    field("default_order_type", &OrderConfig::default_order_type, as_text),
    field("default_quantity", &OrderConfig::default_quantity, as_decimal),
    field("default_tif", &OrderConfig::default_tif, as_text),
    field("default_price_offset", &OrderConfig::default_price_offset, as_decimal),
    field("close_order_type", &OrderConfig::close_order_type, as_text),
    field("close_price_offset", &OrderConfig::close_price_offset, as_decimal),
};

const std::vector<Field<DebugConfig>> kDebugFields = {
    field("log_file", &DebugConfig::log_file, as_text),
    field("dx_keepalive_secs", &DebugConfig::dx_keepalive_secs, as_unsigned),
    field("dx_http_refresh_secs", &DebugConfig::dx_http_refresh_secs, as_unsigned),
    field("dx_periodic_log_secs", &DebugConfig::dx_periodic_log_secs, as_unsigned),
    field("dx_wire_log_enabled", &DebugConfig::dx_wire_log_enabled, as_flag),
    field("dx_reuse_http_session", &DebugConfig::dx_reuse_http_session, as_flag),
    field("dx_reuse_tracking_id", &DebugConfig::dx_reuse_tracking_id, as_flag),
};

const std::vector<Field<TuiConfig>> kTuiFields = {
    field("refresh_ms", &TuiConfig::refresh_ms, as_unsigned),
    field("debug_log", &TuiConfig::debug_log, kOptText),
};

// An array of bindings: tables, inline tables or positional arrays; empty is an empty list.
Result<std::vector<HotkeyBinding>, Error> as_hotkeys(const toml::node& n, const Site& at) {
  const toml::array* array = n.as_array();
  if (array == nullptr) {
    return err(type_error(n, "a sequence", at));
  }
  std::vector<HotkeyBinding> out;
  out.reserve(array->size());
  for (const toml::node& element : *array) {
    auto binding = read_record<HotkeyBinding>(element, "struct HotkeyBinding", kHotkeyFields);
    if (!binding) {
      return err(std::move(binding.error()));
    }
    out.push_back(std::move(*binding));
  }
  return out;
}

const std::vector<Field<Morvalen2Config>> kSettingsFields = {
    field("broker", &Morvalen2Config::broker, section("struct BrokerConfig", kBrokerFields), true),
    field("account", &Morvalen2Config::account, section("struct AccountConfig", kAccountFields)),
    field("hotkeys", &Morvalen2Config::hotkeys, as_hotkeys),
    field("theme", &Morvalen2Config::theme, kOptText),
    field("l2", &Morvalen2Config::l2, section("struct L2Config", kL2Fields)),
    field("ui", &Morvalen2Config::ui, section("struct UiConfig", kUiFields)),
    field("orders", &Morvalen2Config::orders, section("struct OrderConfig", kOrderFields)),
    field("debug", &Morvalen2Config::debug, section("struct DebugConfig", kDebugFields)),
};

const std::vector<Field<Config>> kLegacyFields = {
    field("broker", &Config::broker, section("struct BrokerConfig", kBrokerFields), true),
    field("account", &Config::account, section("struct AccountConfig", kAccountFields)),
    field("tui", &Config::tui, section("struct TuiConfig", kTuiFields)),
    field("hotkeys", &Config::hotkeys, as_hotkeys),
    field("theme", &Config::theme, kOptText),
};

Result<toml::table, Error> parse_document(std::string_view text) {
  if (auto refused = detail::screen_toml(text)) {
    return err(std::move(*refused));
  }
  const std::string ascii = detail::ascii_toml(text);
  try {
    return toml::parse(ascii);
  } catch (const toml::parse_error& e) {
    const auto& begin = e.source().begin;
    return err("TOML parse error at line " + std::to_string(begin.line) + ", column " +
               std::to_string(begin.column) + ": " + std::string(e.description()));
  }
}

template <class T>
Result<T, Error> parse_record(std::string_view text, std::string_view name,
                              const std::vector<Field<T>>& fields) {
  auto doc = parse_document(text);
  if (!doc) {
    return err(std::move(doc.error()));
  }
  return read_record<T>(*doc, name, fields);
}

}  // namespace

Result<Morvalen2Config, std::string> parse_settings(std::string_view text) {
  return parse_record<Morvalen2Config>(text, "struct Morvalen2Config", kSettingsFields);
}

Result<Config, std::string> parse_legacy_settings(std::string_view text) {
  return parse_record<Config>(text, "struct Config", kLegacyFields);
}

}  // namespace morvalen::core
