#include "testing/page_contract/page_args.hpp"

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "app/dispatch/args.hpp"
#include "app/settings/payloads.hpp"
#include "core/settings/hotkeys_json.hpp"

namespace morvalen::testing::page_contract {
namespace {

using Faults = std::vector<std::string>;

void check_config(const app::dispatch::Args& args, Faults& faults) {
  auto config = args.record("config", app::settings::read_config_payload);
  if (!config)
    return faults.push_back(config.error());
  // A save right after the load keeps the stored password (empty field) and the theme.
  if (!config->password.empty() || config->theme != "dark" || config->client_id != 7 ||
      config->broker_type != "ibkr" || config->gateway_address != "127.0.0.1:4002")
    faults.push_back("save_config: the values loaded by get_config did not come back unchanged");
}

void check_l2(const app::dispatch::Args& args, Faults& faults) {
  auto l2 = app::dispatch::read_l2_settings_args(args);
  if (!l2)
    return faults.push_back(l2.error());
  if (!l2->api_key.empty() || l2->protocol != "quic-tunnel" || !l2->broker_tunnel ||
      !l2->luld_enabled || l2->market_data_source != "ibkr" ||
      l2->tunnel_ibkr_host != "127.0.0.1:7497")
    faults.push_back("save_l2_settings: the values loaded by get_l2_settings did not come back");
}

void check_orders(const app::dispatch::Args& args, Faults& faults) {
  auto orders = args.record("settings", app::settings::read_order_settings_payload);
  if (!orders)
    return faults.push_back(orders.error());
  const app::settings::OrderSettingsPayload loaded{"market", 100, "GTC", 0.02, "limit", 0.05};
  if (!(*orders == loaded))
    faults.push_back("save_order_settings: the values of get_order_settings did not come back");
}

void check_hotkeys(const app::dispatch::Args& args, Faults& faults) {
  auto hotkeys = args.record("hotkeys", core::hotkeys_from_json);
  if (!hotkeys)
    return faults.push_back(hotkeys.error());
  const auto stored = core::default_hotkeys();
  if (hotkeys->size() < stored.size()) {
    faults.push_back("save_hotkeys: the stored trading keys are missing");
    return;
  }
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const auto& sent = (*hotkeys)[hotkeys->size() - stored.size() + i];
    if (sent.action != stored[i].action || sent.quantity != stored[i].quantity ||
        sent.price_offset != stored[i].price_offset)
      faults.push_back("save_hotkeys: binding " + stored[i].key + " came back changed");
  }
}

}  // namespace

std::vector<std::string> page_arg_faults(const std::filesystem::path& dir) {
  using Check = std::function<void(const app::dispatch::Args&, Faults&)>;
  const std::map<std::string, std::pair<std::string, Check>> checks{
      {"save_config.json", {"save_config", check_config}},
      {"save_l2_settings.json", {"save_l2_settings", check_l2}},
      {"save_order_settings.json", {"save_order_settings", check_orders}},
      {"save_hotkeys.json", {"save_hotkeys", check_hotkeys}},
  };
  Faults faults;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (!checks.count(name))
      faults.push_back("unknown page argument file " + name);
  }
  if (ec)
    faults.push_back("cannot read " + dir.string() + ": " + ec.message());
  for (const auto& [file, check] : checks) {
    std::ifstream in(dir / file, std::ios::binary);
    if (!in) {
      faults.push_back("missing page argument file " + file);
      continue;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
      faults.push_back(file + " is not a JSON object");
      continue;
    }
    const shell::CommandPayload payload = value;
    const app::dispatch::Args args(check.first, payload);
    const std::size_t before = faults.size();
    check.second(args, faults);
    for (std::size_t i = before; i < faults.size(); ++i)
      faults[i] = file + ": " + faults[i];
  }
  return faults;
}

}  // namespace morvalen::testing::page_contract
