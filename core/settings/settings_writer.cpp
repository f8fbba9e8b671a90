#include "core/settings/settings_writer.hpp"
#include "core/settings/toml_writer.hpp"

namespace morvalen::core {
namespace {

using Status = Result<void, std::string>;

void write_broker(TomlWriter& w, const BrokerConfig& b) {
  w.table("broker");
  w.string("broker_type", broker_type_name(b.broker_type));
  w.string("base_url", b.base_url);
  if (b.gateway_address) {
    w.string("gateway_address", *b.gateway_address);
  }
  if (b.client_id) {
    w.integer("client_id", *b.client_id);
  }
  // The user name and password belong to the credential store, never to a file.
}

void write_account(TomlWriter& w, const AccountConfig& a) {
  w.table("account");
  if (a.id) {
    w.string("id", *a.id);
  }
  w.boolean("allow_live", a.allow_live);
}

void write_hotkey_tables(TomlWriter& w, const std::vector<HotkeyBinding>& hotkeys) {
  for (const auto& h : hotkeys) {
    w.array_table("hotkeys");
    w.string("key", h.key);
    w.string("action", h.action);
    if (h.quantity) {
      w.floating("quantity", *h.quantity);
    }
    if (h.price_offset) {
      w.floating("price_offset", *h.price_offset);
    }
  }
}

// Plain values at the top level must come before the first table header.
void write_top_level(TomlWriter& w, const std::vector<HotkeyBinding>& hotkeys,
                     const std::optional<std::string>& theme) {
  if (hotkeys.empty()) {
    w.raw("hotkeys", "[]");
  }
  if (theme) {
    w.string("theme", *theme);
  }
}

Status write_l2(TomlWriter& w, const L2Config& l) {
  w.table("l2");
  if (auto ok = w.unsigned_integer("depth", l.depth); !ok) {
    return ok;
  }
  w.string("protocol", l.protocol);
  w.string("remote", l.remote);
  w.string("quic_url", l.quic_url);
  w.boolean("luld_enabled", l.luld_enabled);
  w.string("tunnel_quic_url", l.tunnel_quic_url);
  w.string("tunnel_ibkr_host", l.tunnel_ibkr_host);
  w.boolean("broker_tunnel", l.broker_tunnel);
  w.string("market_data_source", l.market_data_source);
  return {};
}

Status write_ui(TomlWriter& w, const UiConfig& u) {
  w.table("ui");
  if (u.theme) {
    w.string("theme", *u.theme);
  }
  if (auto ok = w.unsigned_integer("splash_timeout_secs", u.splash_timeout_secs); !ok) {
    return ok;
  }
  w.boolean("auto_connect_broker", u.auto_connect_broker);
  w.boolean("auto_reconnect", u.auto_reconnect);
  return {};
}

void write_orders(TomlWriter& w, const OrderConfig& o) {
  w.table("orders");
  w.string("default_order_type", o.default_order_type);
  w.floating("default_quantity", o.default_quantity);
  w.string("default_tif", o.default_tif);
  w.floating("default_price_offset", o.default_price_offset);
  w.string("close_order_type", o.close_order_type);
  w.floating("close_price_offset", o.close_price_offset);
}

Status write_debug(TomlWriter& w, const DebugConfig& d) {
  w.table("debug");
  w.string("log_file", d.log_file);
  for (auto [key, value] : {std::pair{"dx_keepalive_secs", d.dx_keepalive_secs},
                            {"dx_http_refresh_secs", d.dx_http_refresh_secs},
                            {"dx_periodic_log_secs", d.dx_periodic_log_secs}}) {
    if (auto ok = w.unsigned_integer(key, value); !ok) {
      return ok;
    }
  }
  w.boolean("dx_wire_log_enabled", d.dx_wire_log_enabled);
  w.boolean("dx_reuse_http_session", d.dx_reuse_http_session);
  w.boolean("dx_reuse_tracking_id", d.dx_reuse_tracking_id);
  return {};
}

Status write_tui(TomlWriter& w, const TuiConfig& t) {
  w.table("tui");
  if (auto ok = w.unsigned_integer("refresh_ms", t.refresh_ms); !ok) {
    return ok;
  }
  if (t.debug_log) {
    w.string("debug_log", *t.debug_log);
  }
  return {};
}

}  // namespace

Result<std::string, std::string> write_settings(const Morvalen2Config& c) {
  TomlWriter w;
  write_top_level(w, c.hotkeys, c.theme);
  write_broker(w, c.broker);
  write_account(w, c.account);
  write_hotkey_tables(w, c.hotkeys);
  if (auto ok = write_l2(w, c.l2); !ok) {
    return err(std::move(ok.error()));
  }
  if (auto ok = write_ui(w, c.ui); !ok) {
    return err(std::move(ok.error()));
  }
  write_orders(w, c.orders);
  if (auto ok = write_debug(w, c.debug); !ok) {
    return err(std::move(ok.error()));
  }
  return std::move(w).finish();
}

Result<std::string, std::string> write_legacy_settings(const Config& c) {
  TomlWriter w;
  write_top_level(w, c.hotkeys, c.theme);
  write_broker(w, c.broker);
  write_account(w, c.account);
  if (auto ok = write_tui(w, c.tui); !ok) {
    return err(std::move(ok.error()));
  }
  write_hotkey_tables(w, c.hotkeys);
  return std::move(w).finish();
}

}  // namespace morvalen::core
