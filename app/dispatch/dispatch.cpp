#include "app/dispatch/dispatch.hpp"

#include <mutex>
#include <set>

#include "app/dispatch/commands.hpp"
#include "platform/json/json_writer.hpp"
#include "platform/rt/log_target.hpp"
#include "platform/rt/spawn.hpp"

namespace morvalen::app::dispatch {

namespace {

namespace c = commands;

struct Entry {
  CommandInfo info;
  AsyncBody async_body;
  InlineBody inline_body;
};

constexpr Entry async(std::string_view name, AsyncBody body) {
  return {{name, RunOn::Async}, body, nullptr};
}
constexpr Entry inline_(std::string_view name, InlineBody body) {
  return {{name, RunOn::Inline}, nullptr, body};
}

const std::array<Entry, 51> kEntries = {
    async("connect_broker", c::connect_broker),
    async("disconnect_broker", c::disconnect_broker),
    async("switch_account", c::switch_account),
    async("get_trading_state", c::get_trading_state),
    async("place_order", c::place_order),
    async("cancel_order", c::cancel_order),
    async("close_position", c::close_position),
    async("close_symbol_position", c::close_symbol_position),
    async("search_symbol", c::search_symbol),
    async("subscribe_quotes", c::subscribe_quotes),
    async("refresh", c::refresh),
    async("get_hotkeys", c::get_hotkeys),
    async("get_short_locate_destinations", c::get_short_locate_destinations),
    async("get_short_locate_requests", c::get_short_locate_requests),
    async("request_short_locate", c::request_short_locate),
    async("accept_short_locate", c::accept_short_locate),
    async("decline_short_locate", c::decline_short_locate),
    async("get_session_orders", c::get_session_orders),
    async("diag_log", c::diag_log),
    async("diag_ping_locator", c::diag_ping_locator),
    async("diag_get_window_label", c::diag_get_window_label),
    async("dxtrade_get_tunables", c::dxtrade_get_tunables),
    async("dxtrade_set_keepalive_secs", c::dxtrade_set_keepalive_secs),
    async("dxtrade_set_http_refresh_secs", c::dxtrade_set_http_refresh_secs),
    async("dxtrade_set_periodic_log_secs", c::dxtrade_set_periodic_log_secs),
    async("dxtrade_set_wire_log", c::dxtrade_set_wire_log),
    async("dxtrade_set_reuse_http_session", c::dxtrade_set_reuse_http_session),
    async("dxtrade_set_reuse_tracking_id", c::dxtrade_set_reuse_tracking_id),
    async("connect_l1", c::connect_l1),
    async("connect_l2", c::connect_l2),
    async("disconnect_l2", c::disconnect_l2),
    async("set_l2_depth", c::set_l2_depth),
    async("toggle_depth_off", c::toggle_depth_off),
    async("toggle_depth_on", c::toggle_depth_on),
    async("get_config", c::get_config),
    async("save_config", c::save_config),
    async("get_l2_settings", c::get_l2_settings),
    async("save_l2_settings", c::save_l2_settings),
    inline_("get_version", c::get_version),
    async("connect_symbol", c::connect_symbol),
    async("close_window", c::close_window),
    async("save_theme", c::save_theme),
    async("get_ui_settings", c::get_ui_settings),
    async("get_order_settings", c::get_order_settings),
    async("save_order_settings", c::save_order_settings),
    async("save_hotkeys", c::save_hotkeys),
    inline_("open_detached_panel", c::open_detached_panel),
    inline_("close_detached_panel", c::close_detached_panel),
    inline_("open_locator_panel", c::open_locator_panel),
    inline_("close_locator_panel", c::close_locator_panel),
    inline_("toggle_debug", c::toggle_debug),
};

const std::array<CommandInfo, 51> kInfos = [] {
  std::array<CommandInfo, 51> out{};
  for (size_t i = 0; i < kEntries.size(); ++i)
    out[i] = kEntries[i].info;
  return out;
}();

shell::CommandAnswer run_inline(InlineBody body, Call& call) {
  try {
    return body(call);
  } catch (const std::exception& e) {
    return err(std::string("Command ") + call.name + " failed: " + e.what());
  }
}

}  // namespace

std::string json_string_text(std::string_view text) {
  std::string out;
  json::append_json_string(out, text);
  return out;
}

std::string json_bool_text(bool value) {
  return value ? "true" : "false";
}

const std::array<CommandInfo, 51>& command_table() {
  return kInfos;
}

Dispatcher::Dispatcher(DispatchEnv env) : env_(std::move(env)) {}

bool Dispatcher::dispatch(shell::CommandCall& call) const {
  const Entry* entry = nullptr;
  for (const auto& e : kEntries) {
    if (e.info.name == call.name) {
      entry = &e;
      break;
    }
  }
  if (!entry)
    return false;
  shell::Responder responder = std::move(call.responder);
  auto owned = std::make_shared<Call>(std::move(call.name), std::move(call.args),
                                      std::move(call.window_label), env_);
  if (entry->info.run == RunOn::Inline) {
    responder.answer(run_inline(entry->inline_body, *owned));
    return true;
  }
  if (!env_.runtime) {
    responder.reject("Command " + owned->name + " cannot run: no runtime");
    return true;
  }
  AsyncBody body = entry->async_body;
  rt::spawn(*env_.runtime, [owned, responder, body]() -> boost::asio::awaitable<void> {
    shell::CommandAnswer answer = err(std::string("Command ") + owned->name + " failed");
    try {
      answer = co_await body(*owned);
    } catch (const std::exception& e) {
      answer = err("Command " + owned->name + " failed: " + e.what());
    }
    responder.answer(std::move(answer));
  });
  return true;
}

void refuse_unknown_command(shell::CommandCall& call) {
  static std::mutex mutex;
  static std::set<std::string> logged;
  bool first = false;
  {
    std::lock_guard lock(mutex);
    // Bounded: a page that invents names cannot grow the set without end.
    if (logged.size() < 256)
      first = logged.insert(call.name).second;
  }
  if (first)
    rt::target_logger("morvalen2")
        ->warn("refused command {:?} from window {:?}: not a command of this program",
               json::to_valid_utf8(call.name), json::to_valid_utf8(call.window_label));
  call.responder.reject("Command " + call.name + " not found");
}

void handle_command(const Dispatcher& dispatcher, shell::CommandCall call) {
  if (!dispatcher.dispatch(call))
    refuse_unknown_command(call);
}

}  // namespace morvalen::app::dispatch
